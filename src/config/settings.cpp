#include "config/settings.h"

#include <cerrno>
#include <cstddef>

namespace veldrix::config {
namespace {

constexpr std::size_t kLineLimit = 79;
constexpr std::size_t kHostDirectoryLimit = 78;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::int16_t parse_conference_number(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
  std::uint16_t low_bits = 0;  // unsigned, so an overlong number wraps as its low bits
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    low_bits = static_cast<std::uint16_t>(low_bits * 10u + static_cast<unsigned>(line[at] - '0'));
  }
  if (negative) low_bits = static_cast<std::uint16_t>(0u - low_bits);
  return static_cast<std::int16_t>(low_bits);
}

void read_settings_lines(dosfs::DosTextReader& file, RunSettings& settings) {
  settings.from_name = file.read_line(kFromNameLimit).text;
  file.read_line(0);
  settings.bonus = file.read_line(kLineLimit).text.find("WALNUTS") != std::string::npos;
  const dosfs::TextLine host_line = file.read_line(kHostDirectoryLimit);
  settings.host_directory = host_line.present ? host_line.text + '\\' : "\\SF\\";
  settings.conference = parse_conference_number(file.read_line(kLineLimit).text);
  const std::string delete_line = file.read_line(1).text;
  settings.delete_after_reading = delete_line.starts_with('y') || delete_line.starts_with('Y');
}

dosfs::Error read_settings_file(dosfs::PathResolver& resolver, RunSettings& settings) {
  dosfs::DosTextReader file;
  const dosfs::Error error = file.open(resolver.resolve(kSettingsFileName));
  if (error == EISDIR) return ENOENT;
  if (error != 0) return error;
  read_settings_lines(file, settings);
  return file.read_error();
}

}  // namespace veldrix::config

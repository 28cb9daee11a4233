#include "config/host_lookup.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/formatted.h"
#include "dosfs/files.h"

namespace veldrix::config {
namespace {

constexpr std::size_t kMessagePathLength = 105;
constexpr std::size_t kMessagePathRoom = 127;
constexpr std::size_t kConferenceFlag = 2;
constexpr std::size_t kShortNameStart = 113;

}  // namespace

std::string message_directory_from_node(std::span<const std::uint8_t> node_head) {
  std::string directory;
  if (node_head.size() > kMessagePathLength) {
    const std::size_t length = std::min<std::size_t>(node_head[kMessagePathLength], kMessagePathRoom);
    for (std::size_t i = kMessagePathLength + 1;
         i < node_head.size() && i <= kMessagePathLength + length && node_head[i] != 0; ++i) {
      directory.push_back(static_cast<char>(node_head[i]));
    }
  }
  if (directory.empty() || directory.back() != '\\') directory.push_back('\\');
  return directory;
}

std::optional<std::uint64_t> conference_record_offset(std::int16_t conference,
                                                      std::uint64_t file_size) {
  const std::uint64_t records = file_size / kConferenceRecordSize;
  if (conference <= 0 || records == 0) return std::nullopt;
  const std::uint64_t record = std::min<std::uint64_t>(static_cast<std::uint64_t>(conference), records);
  return (record - 1) * kConferenceRecordSize;
}

void apply_conference_record(std::span<const std::uint8_t, kConferenceRecordSize> record,
                             RunSettings& settings) {
  if (record[kConferenceFlag] == 0) return;
  settings.conference_flag = true;
  settings.conference_short_name.clear();
  for (std::size_t i = kShortNameStart;
       i < kShortNameStart + kShortNameLimit && record[i] != 0; ++i) {
    settings.conference_short_name.push_back(static_cast<char>(record[i]));
  }
}

HostFileRead lookup_message_directory(dosfs::PathResolver& resolver, RunSettings& settings) {
  HostFileRead read{resolver.resolve(settings.host_directory + kNodeFileName)};
  dosfs::InputFile file;
  read.error = file.open(read.path);
  if (read.error != 0) return read;
  std::array<std::uint8_t, kNodeHeadSize> head{};
  const long got = file.read_at(0, head);
  if (got < 0) {
    read.error = static_cast<int>(-got);
    return read;
  }
  settings.message_directory =
      message_directory_from_node(std::span(head).first(static_cast<std::size_t>(got)));
  return read;
}

HostFileRead lookup_conference(dosfs::PathResolver& resolver, RunSettings& settings) {
  HostFileRead read{resolver.resolve(settings.host_directory + kConferenceFileName)};
  dosfs::InputFile file;
  read.error = file.open(read.path);
  if (read.error != 0) return read;
  const std::optional<std::uint64_t> offset =
      conference_record_offset(settings.conference, file.identity().size);
  if (!offset) return read;
  std::array<std::uint8_t, kConferenceRecordSize> record{};
  const long got = file.read_at(*offset, record);
  if (got < 0) {
    read.error = static_cast<int>(-got);
  } else if (got == static_cast<long>(record.size())) {
    apply_conference_record(record, settings);
  }
  return read;
}

std::optional<std::string> read_host_files(dosfs::PathResolver& resolver, RunSettings& settings) {
  for (const HostFileRead& read : {lookup_message_directory(resolver, settings),
                                   lookup_conference(resolver, settings)}) {
    if (read.error != 0 && read.error != ENOENT) {
      return formatted("cannot read %s: %s", read.path.c_str(), dosfs::error_text(read.error).c_str());
    }
  }
  return std::nullopt;
}

}  // namespace veldrix::config

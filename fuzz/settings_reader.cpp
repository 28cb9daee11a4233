// The settings file VELDRIX.CFG, any bytes at all.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/message.h"
#include "dosfs/text_reader.h"
#include "fuzz_check.h"
#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldrix::dosfs::DosTextReader file(
      std::string_view(reinterpret_cast<const char*>(data), size));
  veldrix::RunSettings settings;
  veldrix::config::read_settings_lines(file, settings);
  FUZZ_CHECK(settings.from_name.size() <= veldrix::kFromNameLimit);
  FUZZ_CHECK(settings.from_name.find('\n') == std::string::npos);
  FUZZ_CHECK(!settings.host_directory.empty() && settings.host_directory.back() == '\\');
  FUZZ_CHECK(settings.host_directory.size() <= 79);
  return 0;
}

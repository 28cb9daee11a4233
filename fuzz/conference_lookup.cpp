// The host's SFMCONF.DAT, any bytes at all, and the conference: the first two bytes
// are the conference number (little-endian, signed), the rest is the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/message.h"
#include "fuzz_check.h"
#include "config/host_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using veldrix::config::kConferenceRecordSize;
  if (size < 2) return 0;
  const auto conference = static_cast<std::int16_t>(data[0] | (data[1] << 8));
  const std::span<const std::uint8_t> file(data + 2, size - 2);

  const auto offset = veldrix::config::conference_record_offset(conference, file.size());
  FUZZ_CHECK(offset.has_value() == (conference > 0 && file.size() >= kConferenceRecordSize));
  if (!offset) return 0;
  FUZZ_CHECK(*offset % kConferenceRecordSize == 0 && *offset + kConferenceRecordSize <= file.size());

  std::array<std::uint8_t, kConferenceRecordSize> record;
  std::memcpy(record.data(), file.data() + *offset, record.size());
  veldrix::RunSettings settings;
  veldrix::config::apply_conference_record(record, settings);
  FUZZ_CHECK(settings.conference_flag == (record[2] != 0));
  FUZZ_CHECK(settings.conference_short_name.size() <= veldrix::kShortNameLimit);
  FUZZ_CHECK(settings.conference_short_name.find('\0') == std::string::npos);
  return 0;
}

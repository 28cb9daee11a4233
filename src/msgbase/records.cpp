#include "msgbase/records.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/counted_string.h"
#include "common/little_endian.h"

namespace veldrix::msgbase {
namespace {

// The CRC-32 register after four more bits, for each value of the four it takes in.
constexpr std::array<std::uint32_t, 16> nibble_steps() {
  std::array<std::uint32_t, 16> steps{};
  for (std::uint32_t n = 0; n < 16; ++n) {
    std::uint32_t crc = n;
    for (int bit = 0; bit < 4; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    steps[n] = crc;
  }
  return steps;
}
constexpr std::array<std::uint32_t, 16> kNibbleSteps = nibble_steps();

// One byte into the CRC-32 register, four bits at a time: a table of a byte's steps
// (1 KiB) would be faster still, but would take that from the DOS program's one 64 KB
// data segment, whose heap holds the messages of a part; this one takes 64 bytes, and
// a fifth of the bit-by-bit steps, for the two names of each message posted.
std::uint32_t crc_step(std::uint32_t crc, std::uint8_t byte) {
  crc ^= byte;
  crc = kNibbleSteps[crc & 0xF] ^ (crc >> 4);
  return kNibbleSteps[crc & 0xF] ^ (crc >> 4);
}

}  // namespace

HeaderRecord encode_header(const HeaderFields& fields) {
  using namespace header;
  HeaderRecord record{};
  put_counted(record, kDateTime, kDateTimeRoom, fields.date_time);
  put_counted(record, kFromName, kFromNameRoom, fields.from_name);
  put_counted(record, kToName, kToNameRoom, fields.to_name);
  put_counted(record, kToName2, kToNameRoom, fields.to_name);
  put_counted(record, kSubject, kSubjectRoom, fields.subject);
  if (fields.flagged) {
    record[kMessageFlags] = 1;
    put_counted(record, kShortName, kShortNameRoom, fields.short_name);
  }
  put_u16(record, kFirstBlock, fields.first_block);
  put_u16(record, kBlockCount, fields.block_count);
  put_u16(record, kConference, static_cast<std::uint16_t>(fields.conference));
  put_u32(record, kMessageNumber, fields.message_number);
  return record;
}

IndexRecord encode_index(const HeaderRecord& header) {
  IndexRecord record{};
  const std::uint32_t number = get_u32(header, header::kMessageNumber);
  put_u32(record, index::kFromHash,
          name_hash(get_counted(header, header::kFromName, header::kFromNameRoom)));
  put_u32(record, index::kToHash,
          name_hash(get_counted(header, header::kToName, header::kToNameRoom)));
  put_u32(record, index::kMessageNumber, number);
  put_u32(record, index::kMessageNumber2, number);
  return record;
}

HeaderFields decode_header(std::span<const std::uint8_t, kHeaderSize> record) {
  using namespace header;
  HeaderFields fields;
  fields.date_time = get_counted(record, kDateTime, kDateTimeRoom);
  fields.from_name = get_counted(record, kFromName, kFromNameRoom);
  fields.to_name = get_counted(record, kToName, kToNameRoom);
  fields.to_name_2 = get_counted(record, kToName2, kToNameRoom);
  fields.subject = get_counted(record, kSubject, kSubjectRoom);
  fields.flagged = record[kMessageFlags] != 0;
  fields.short_name = get_counted(record, kShortName, kShortNameRoom);
  fields.first_block = get_u16(record, kFirstBlock);
  fields.block_count = get_u16(record, kBlockCount);
  fields.conference = static_cast<std::int16_t>(get_u16(record, kConference));
  fields.message_number = get_u32(record, kMessageNumber);
  return fields;
}

IndexFields decode_index(std::span<const std::uint8_t, kIndexSize> record) {
  return {get_u32(record, index::kFromHash), get_u32(record, index::kToHash),
          get_u32(record, index::kMessageNumber), get_u32(record, index::kMessageNumber2)};
}

std::array<std::uint8_t, header::kMessageFlagsSize> message_flags(
    std::span<const std::uint8_t, kHeaderSize> record) {
  std::array<std::uint8_t, header::kMessageFlagsSize> flags{};
  std::copy_n(record.begin() + header::kMessageFlags, flags.size(), flags.begin());
  return flags;
}

std::span<const std::uint8_t> block_text(std::span<const std::uint8_t, kBlockSize> block) {
  return block.subspan(1, std::min<std::size_t>(block[0], kBlockTextRoom));
}

std::string date_stamp(const LocalTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d", time.month, time.day, time.year,
                time.hour, time.minute);
  return text;
}

std::uint32_t name_hash(std::string_view characters) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : characters) crc = crc_step(crc, static_cast<std::uint8_t>(c));
  return crc;
}

std::string base_file_name(std::int16_t conference, std::string_view extension) {
  char name[32];
  std::snprintf(name, sizeof name, "SFMSG%02d.%.*s", conference,
                static_cast<int>(extension.size()), extension.data());
  return name;
}

}  // namespace veldrix::msgbase

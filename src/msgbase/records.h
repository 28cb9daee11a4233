// The records of a conference's message base, all little-endian, without file headers:
//   SFMSGnn.PTR  256-byte MessageHeader per message (message k at 256 * (k - 1))
//   SFMSGnn.IDX   16-byte IndexRecord per message   (message k at 16 * (k - 1))
//   SFMSGnn.DAT  128-byte text blocks
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/message.h"

namespace veldrix::msgbase {

inline constexpr std::size_t kHeaderSize = 256;
inline constexpr std::size_t kIndexSize = 16;
using HeaderRecord = std::array<std::uint8_t, kHeaderSize>;
using IndexRecord = std::array<std::uint8_t, kIndexSize>;

// MessageHeader: offset, and room of each counted string.
namespace header {
inline constexpr std::size_t kDateTime = 0, kDateTimeRoom = 17;
inline constexpr std::size_t kFromName = 18, kFromNameRoom = 30;
inline constexpr std::size_t kToName = 49, kToNameRoom = 30;
inline constexpr std::size_t kToName2 = 80;  // the addressee again, same bytes
inline constexpr std::size_t kSubject = 111, kSubjectRoom = 40;
inline constexpr std::size_t kMessageFlags = 152, kMessageFlagsSize = 8;
inline constexpr std::size_t kFirstBlock = 160;     // u16: index of the first text block
inline constexpr std::size_t kBlockCount = 162;     // u16: N, the zero block not counted
inline constexpr std::size_t kConference = 164;     // s16
inline constexpr std::size_t kMessageNumber = 166;  // u32
inline constexpr std::size_t kShortName = 170, kShortNameRoom = 8;
inline constexpr std::size_t kReserved = 179;  // to the end: zero

static_assert(kFromName == kDateTime + 1 + kDateTimeRoom);
static_assert(kToName == kFromName + 1 + kFromNameRoom);
static_assert(kToName2 == kToName + 1 + kToNameRoom);
static_assert(kSubject == kToName2 + 1 + kToNameRoom);
static_assert(kMessageFlags == kSubject + 1 + kSubjectRoom);
static_assert(kFirstBlock == kMessageFlags + kMessageFlagsSize);
static_assert(kShortName == kMessageNumber + 4);
static_assert(kReserved == kShortName + 1 + kShortNameRoom);

// The counted strings this system fills, for checking their length bytes.
struct CountedField {
  std::string_view name;
  std::size_t offset;
  std::size_t room;
};
inline constexpr std::array<CountedField, 6> kCountedFields{{
    {"date_time", kDateTime, kDateTimeRoom},
    {"from_name", kFromName, kFromNameRoom},
    {"to_name", kToName, kToNameRoom},
    {"to_name_2", kToName2, kToNameRoom},
    {"subject", kSubject, kSubjectRoom},
    {"conference_short_name", kShortName, kShortNameRoom},
}};
}  // namespace header

// IndexRecord: u32 fields.
namespace index {
inline constexpr std::size_t kFromHash = 0;
inline constexpr std::size_t kToHash = 4;
inline constexpr std::size_t kMessageNumber = 8;
inline constexpr std::size_t kMessageNumber2 = 12;
static_assert(kMessageNumber2 + 4 == kIndexSize);
}  // namespace index

struct HeaderFields {
  std::string date_time;
  std::string from_name;
  std::string to_name;
  std::string to_name_2;
  std::string subject;
  bool flagged = false;  // first message flag byte
  std::string short_name;  // stored only when flagged
  std::uint16_t first_block = 0;
  std::uint16_t block_count = 0;
  std::int16_t conference = 0;
  std::uint32_t message_number = 0;
};

struct IndexFields {
  std::uint32_t from_hash = 0;
  std::uint32_t to_hash = 0;
  std::uint32_t message_number = 0;
  std::uint32_t message_number_2 = 0;
};

// Counted strings are cut to their room; to_name_2 is written from to_name.
HeaderRecord encode_header(const HeaderFields& fields);
// The index record of an encoded header: the hashes of its stored names.
IndexRecord encode_index(const HeaderRecord& header);

// Reading records back, from any bytes: a length byte above its room (a damaged
// record) reads as the room. `flagged` is the first flag byte being nonzero; the short
// name is read whatever the flag says.
HeaderFields decode_header(std::span<const std::uint8_t, kHeaderSize> record);
IndexFields decode_index(std::span<const std::uint8_t, kIndexSize> record);
// All eight flag bytes; this system sets only the first, the host may use the others.
std::array<std::uint8_t, header::kMessageFlagsSize> message_flags(
    std::span<const std::uint8_t, kHeaderSize> record);
// The text of one .DAT block: as many bytes as its length byte says, at most 127.
std::span<const std::uint8_t> block_text(std::span<const std::uint8_t, kBlockSize> block);

// "MM-DD-YYYY HH:MM": the host's stamp carries the full year.
std::string date_stamp(const LocalTime& time);

// The host's name hash: CRC-32 (reflected, polynomial 0xEDB88320, register starting at
// 0xFFFFFFFF) without the final inversion, over the characters as they stand.
std::uint32_t name_hash(std::string_view characters);

// "SFMSG" + the conference as "%02d" + extension ("IDX", "PTR" or "DAT").
std::string base_file_name(std::int16_t conference, std::string_view extension);

}  // namespace veldrix::msgbase

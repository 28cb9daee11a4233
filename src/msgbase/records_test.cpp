#include "msgbase/records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace veldrix::msgbase {
namespace {

std::uint32_t zlib_crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Test-side writers for the expected bytes, at the literal offsets of the host's table.
void expect_text(HeaderRecord& expected, std::size_t offset, std::string_view text) {
  expected[offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(expected.data() + offset + 1, text.data(), text.size());
}

void expect_le(std::span<std::uint8_t> expected, std::size_t offset, std::uint32_t value,
               std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    expected[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

HeaderFields sample_fields() {
  HeaderFields fields;
  fields.date_time = "07-04-1995 13:05";
  fields.from_name = "Door Keeper";
  fields.to_name = "All";
  fields.subject = "Weekly scores";
  fields.first_block = 0x0102;
  fields.block_count = 3;
  fields.conference = -3;
  fields.message_number = 0x0A0B0C0D;
  return fields;
}

TEST(NameHash, MatchesTheHostsVectors) {
  EXPECT_EQ(name_hash(""), 0xFFFFFFFFu);
  EXPECT_EQ(name_hash("abc"), 0xCADBBE3Du);
}

TEST(NameHash, IsTheComplementOfTheStandardCrc32) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string names[] = {
      "a", "Sysop", "SYSOP", "sysop", "John Q. Public", "Ren\xE9 M\xFCller",
      std::string(30, 'Z'), "name with trailing blank ", every_byte,
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_hash(name), ~zlib_crc32(name));
  }
}

TEST(DateStamp, IsMonthDayFullYearHourMinute) {
  EXPECT_EQ(date_stamp({1995, 7, 4, 13, 5}), "07-04-1995 13:05");
  EXPECT_EQ(date_stamp({1999, 12, 31, 23, 59}), "12-31-1999 23:59");
  EXPECT_EQ(date_stamp({2000, 1, 2, 0, 0}), "01-02-2000 00:00");
}

TEST(BaseFileName, PadsTheConferenceToTwoDigits) {
  struct Case {
    std::int16_t conference;
    const char* extension;
    const char* name;
  };
  const Case cases[] = {
      {5, "IDX", "SFMSG05.IDX"},  {12, "PTR", "SFMSG12.PTR"}, {123, "DAT", "SFMSG123.DAT"},
      {-3, "IDX", "SFMSG-3.IDX"}, {0, "PTR", "SFMSG00.PTR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_file_name(c.conference, c.extension), c.name);
  }
}

TEST(EncodeHeader, PutsEveryFieldAtItsOffsetAndZeroesTheRest) {
  HeaderRecord expected{};
  expect_text(expected, 0, "07-04-1995 13:05");
  expect_text(expected, 18, "Door Keeper");
  expect_text(expected, 49, "All");
  expect_text(expected, 80, "All");
  expect_text(expected, 111, "Weekly scores");
  expect_le(expected, 160, 0x0102, 2);
  expect_le(expected, 162, 3, 2);
  expect_le(expected, 164, 0xFFFD, 2);  // -3 as signed 16 bits
  expect_le(expected, 166, 0x0A0B0C0D, 4);

  EXPECT_EQ(encode_header(sample_fields()), expected);
}

TEST(EncodeHeader, FlagClearLeavesFlagsAndShortNameZero) {
  HeaderFields fields = sample_fields();
  fields.flagged = false;
  fields.short_name = "GENERAL ";
  const HeaderRecord record = encode_header(fields);
  for (std::size_t i = 152; i <= 159; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
  for (std::size_t i = 170; i <= 178; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
}

TEST(EncodeHeader, FlagSetStoresTheFlagAndShortName) {
  HeaderFields fields = sample_fields();
  fields.flagged = true;
  fields.short_name = "GENERAL ";
  const HeaderRecord record = encode_header(fields);
  EXPECT_EQ(record[152], 1);
  for (std::size_t i = 153; i <= 159; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
  EXPECT_EQ(record[170], 8);
  EXPECT_EQ(std::string(record.begin() + 171, record.begin() + 179), "GENERAL ");
  for (std::size_t i = 179; i < 256; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
}

TEST(EncodeHeader, CutsLongTextsToTheirRoom) {
  HeaderFields fields = sample_fields();
  fields.from_name = std::string(35, 'F');
  fields.to_name = std::string(33, 'T');
  fields.subject = std::string(45, 'S');
  fields.date_time = std::string(20, '9');
  const HeaderRecord record = encode_header(fields);

  struct Field {
    const char* name;
    std::size_t offset;
    std::size_t room;
    char fill;
  };
  const Field cut[] = {
      {"date_time", 0, 17, '9'}, {"from_name", 18, 30, 'F'}, {"to_name", 49, 30, 'T'},
      {"to_name_2", 80, 30, 'T'}, {"subject", 111, 40, 'S'},
  };
  for (const Field& f : cut) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(record[f.offset], f.room);
    EXPECT_EQ(std::string(record.begin() + f.offset + 1, record.begin() + f.offset + 1 + f.room),
              std::string(f.room, f.fill));
  }
  EXPECT_EQ(record[152], 0);  // the subject's cut did not spill into the flags
}

TEST(EncodeHeader, SecondAddresseeIsTheSameBytesAsTheFirst) {
  for (const std::string& to : {std::string(), std::string("Sysop"), std::string(30, 'x'), std::string(31, 'y')}) {
    SCOPED_TRACE(to);
    HeaderFields fields = sample_fields();
    fields.to_name = to;
    const HeaderRecord record = encode_header(fields);
    EXPECT_TRUE(std::equal(record.begin() + 49, record.begin() + 80, record.begin() + 80));
  }
}

TEST(EncodeIndex, HashesTheStoredNamesAndRepeatsTheNumber) {
  HeaderFields fields = sample_fields();
  const std::string long_from = "Abcdefghijklmnopqrstuvwxyz012345678";  // 35 characters
  fields.from_name = long_from;
  fields.to_name = "Sysop";
  const IndexRecord record = encode_index(encode_header(fields));

  IndexRecord expected{};
  expect_le(expected, 0, ~zlib_crc32(long_from.substr(0, 30)), 4);
  expect_le(expected, 4, ~zlib_crc32("Sysop"), 4);
  expect_le(expected, 8, 0x0A0B0C0D, 4);
  expect_le(expected, 12, 0x0A0B0C0D, 4);
  EXPECT_EQ(record, expected);
}

}  // namespace
}  // namespace veldrix::msgbase

#include "common/counted_string.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace veldrix {
namespace {

// A record of 12 bytes with a counted string of room 5 at offset 3 (bytes 3 to 8).
constexpr std::size_t kOffset = 3;
constexpr std::size_t kRoom = 5;
using Record = std::array<std::uint8_t, 12>;

TEST(PutCounted, WritesLengthThenCharactersCutToRoom) {
  struct Case {
    const char* name;
    std::string text;
    std::uint8_t length;
    std::string stored;
  };
  const Case cases[] = {
      {"empty", "", 0, ""},
      {"shorter than room", "ab", 2, "ab"},
      {"exactly room", "abcde", 5, "abcde"},
      {"longer than room", "abcdefgh", 5, "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record{};
    put_counted(record, kOffset, kRoom, c.text);

    Record expected{};
    expected[kOffset] = c.length;
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      expected[kOffset + 1 + i] = static_cast<std::uint8_t>(c.stored[i]);
    }
    // Zero bytes past the length, and nothing outside the field is touched.
    EXPECT_EQ(record, expected);
  }
}

TEST(GetCounted, ReadsAsManyCharactersAsTheLengthByteSays) {
  Record record{};
  record.fill('x');
  record[kOffset] = 3;
  record[kOffset + 1] = 'a';
  record[kOffset + 2] = 'b';
  record[kOffset + 3] = 'c';
  EXPECT_EQ(get_counted(record, kOffset, kRoom), "abc");
}

TEST(GetCounted, ClampsAnOversizedLengthByteToTheRoom) {
  Record record{};
  record.fill('x');
  record[kOffset] = 200;  // a damaged record: more than the field holds
  EXPECT_EQ(get_counted(record, kOffset, kRoom), std::string(kRoom, 'x'));
}

}  // namespace
}  // namespace veldrix

/*
 * Holds the code page 437 conversions to bytes written out by hand and to each other. The forward
 * cases fix what a few bytes become; the round trip then takes all 256 bytes through both
 * functions. The last test gives the backward conversion text it cannot store whole, running each
 * case once with a replacement and once without.
 */
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrix::base {
namespace {

// A few bytes of each kind, on every platform (the POSIX build also compares all 256
// with the C library's converter).
TEST(Cp437ToUtf8, BytesBecomeTheirCharactersInUtf8) {
  struct Case {
    const char* name;
    // A string with its own length, since the control byte case begins with a zero byte, where a C
    // string would end.
    std::string cp437;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII", "Az ~", "Az ~"},
      {"control bytes stay controls", std::string("\x00\x01\x1B\x7F", 4),
       std::string("\x00\x01\x1B\x7F", 4)},
      {"letter, two bytes", "\x82\x9A", "\xC3\xA9\xC3\x9C"},           // e acute, U umlaut
      {"peseta and florin", "\x9E\x9F", "\xE2\x82\xA7\xC6\x92"},      // U+20A7, U+0192
      {"box drawing, three bytes", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"last byte: no-break space", "\xFF", "\xC2\xA0"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8);
  }
}

TEST(Utf8ToCp437, ReadsTheTableBackwardsForEveryByte) {
  std::string every_byte;
  // The counter is wider than a byte: an 8-bit one would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  const Cp437Text back = utf8_to_cp437(cp437_to_utf8(every_byte), std::nullopt);
  EXPECT_FALSE(back.first);
  EXPECT_EQ(back.bytes, every_byte);
}

TEST(Utf8ToCp437, StopsAtTheFirstCharacterWithoutAByteOrReplacesEach) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string replaced;  // with '?' as the replacement
    // Without one: where it stops, and what it names there.
    std::size_t line, column;
    std::optional<char32_t> code_point;
    // The first byte of the sequence, expected even when code_point is set: 0xE2 for the snowman.
    std::uint8_t byte;
  };
  // The snowman's literal is split because \x83e would be read as one hex escape. E2 94 begins a
  // valid sequence, so it gives one '?'; A0 cannot follow ED, so ED A0 80 gives three.
  const Case cases[] = {
      {"a snowman, line 2", "ab\ncd\xE2\x98\x83" "e", "ab\ncd?e", 2, 3, U'\u2603', 0xE2},
      {"a character of four bytes", "\xF0\x9F\x98\x80!", "?!", 1, 1, U'\U0001F600', 0xF0},
      {"a Latin-1 byte", "caf\xE9 ok", "caf? ok", 1, 4, std::nullopt, 0xE9},
      {"a stray continuation byte", "a\x80", "a?", 1, 2, std::nullopt, 0x80},
      {"a sequence cut short, one replacement", "\xE2\x94x", "?x", 1, 1, std::nullopt, 0xE2},
      {"an overlong slash", "\xC0\xAF", "??", 1, 1, std::nullopt, 0xC0},
      {"a surrogate", "\xED\xA0\x80", "???", 1, 1, std::nullopt, 0xED},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????", 1, 1, std::nullopt, 0xF4},
      {"columns count characters", "\xE2\x95\x94\xC3\xA9\xE2\x82\xAC", "\xC9\x82?", 1, 3, U'\u20AC', 0xE2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cp437Text replaced = utf8_to_cp437(c.utf8, '?');
    EXPECT_FALSE(replaced.first);
    EXPECT_EQ(replaced.bytes, c.replaced);
    const Cp437Text stopped = utf8_to_cp437(c.utf8, std::nullopt);
    // Must be an ASSERT: the lines below dereference `first`.
    ASSERT_TRUE(stopped.first);
    EXPECT_EQ(stopped.first->at.line, c.line);
    EXPECT_EQ(stopped.first->at.column, c.column);
    EXPECT_EQ(stopped.first->code_point, c.code_point);
    EXPECT_EQ(stopped.first->byte, c.byte);
  }
}

}  // namespace
}  // namespace veldrix::base

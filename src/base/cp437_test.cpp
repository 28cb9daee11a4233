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

}  // namespace
}  // namespace veldrix::base

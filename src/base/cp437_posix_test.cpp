// The table against the C library's own converter, byte by byte. POSIX only: Windows
// has no iconv, which is why the table exists.
#include "base/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldrix::base {
namespace {

class Iconv {
 public:
  Iconv() : handle_(::iconv_open("UTF-8", "CP437")) {}
  ~Iconv() {
    if (ready()) ::iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ready() const { return std::bit_cast<std::intptr_t>(handle_) != -1; }

  // What iconv makes of the bytes; "refused" when it takes them not as a whole.
  std::string to_utf8(std::string_view cp437) {
    std::string in(cp437);
    std::string out(in.size() * 4, '\0');
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out.data();
    std::size_t out_left = out.size();
    ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = ::iconv(handle_, &in_next, &in_left, &out_next, &out_left);
    if (done == static_cast<std::size_t>(-1)) return "refused";
    out.resize(out.size() - out_left);
    return out;
  }

 private:
  iconv_t handle_;
};

TEST(Cp437ToUtf8AgainstIconv, EveryByteConvertsAsTheCLibraryConvertsIt) {
  Iconv iconv;
  ASSERT_TRUE(iconv.ready()) << "the C library has no converter for code page 437";
  std::string every_byte;
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(cp437_to_utf8(one), iconv.to_utf8(one)) << "byte 0x" << std::hex << byte;
    every_byte += one;
  }
  EXPECT_EQ(cp437_to_utf8(every_byte), iconv.to_utf8(every_byte)) << "all 256 bytes in a row";
}

}  // namespace
}  // namespace veldrix::base

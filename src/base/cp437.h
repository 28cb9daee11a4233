// The board's text is in code page 437; terminals and JSON want UTF-8. The C library's
// iconv does the mapping, so no table of our own can drift from it.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace veldrix::base {

class Cp437Converter {
 public:
  Cp437Converter();
  ~Cp437Converter();
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  // False when the C library has no converter for code page 437 (errno says why).
  bool ready() const { return ready_; }

  // Every byte becomes one character; one the converter refuses becomes U+FFFD.
  // REQUIRES: ready().
  std::string to_utf8(std::string_view cp437);

 private:
  iconv_t handle_;
  bool ready_;
};

}  // namespace veldrix::base

#include "base/cp437.h"

#include <bit>
#include <cerrno>
#include <cstdint>

namespace veldrix::base {
namespace {

// iconv_open reports failure as the handle (iconv_t)-1.
bool is_failed_handle(iconv_t handle) { return std::bit_cast<std::intptr_t>(handle) == -1; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

}  // namespace

Cp437Converter::Cp437Converter()
    : handle_(::iconv_open("UTF-8", "CP437")), ready_(!is_failed_handle(handle_)) {}

Cp437Converter::~Cp437Converter() {
  if (ready_) ::iconv_close(handle_);
}

std::string Cp437Converter::to_utf8(std::string_view cp437) {
  std::string in(cp437);  // iconv wants a mutable input pointer
  std::string out(in.size() * 3 + kReplacement.size(), '\0');  // U+FFFF at most: 3 bytes
  char* in_next = in.data();
  std::size_t in_left = in.size();
  std::size_t used = 0;
  ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    char* out_next = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t done = ::iconv(handle_, &in_next, &in_left, &out_next, &out_left);
    used = out.size() - out_left;
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    out.replace(used, kReplacement.size(), kReplacement);
    used += kReplacement.size();
    ++in_next;
    --in_left;
  }
  out.resize(used);
  return out;
}

}  // namespace veldrix::base

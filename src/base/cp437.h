// The board's text is in code page 437; terminals and JSON want UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace veldrix::base {

// Every byte becomes one character. 0x00-0x7F stay ASCII, control bytes included (as
// the C library's own converter has it; whoever shows a field decides what a control
// byte looks like); 0x80-0xFF become the code page's letters, symbols and box drawing.
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace veldrix::base

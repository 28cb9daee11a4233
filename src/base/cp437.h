// The board's text is in code page 437; terminals and JSON want UTF-8, and so do the
// scripts that post a notice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veldrix::base {

// Every byte becomes one character. 0x00-0x7F stay ASCII, control bytes included (as
// the C library's own converter has it; whoever shows a field decides what a control
// byte looks like); 0x80-0xFF become the code page's letters, symbols and box drawing.
std::string cp437_to_utf8(std::string_view cp437);

// Where a character stands in a text, counted from 1: lines end at each line feed,
// and columns count characters, not bytes.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The first character of a UTF-8 text that has no byte in code page 437, or the first
// byte that begins no well-formed UTF-8 sequence.
struct Unconvertible {
  TextPlace at;
  std::optional<char32_t> code_point;  // none for a byte that is not UTF-8
  std::uint8_t byte = 0;               // that byte
};

struct Cp437Text {
  std::string bytes;
  std::optional<Unconvertible> first;  // set when the conversion stopped there
};

// The same table read backwards: each character of `utf8` becomes the one byte that
// cp437_to_utf8 turns into it, so that utf8_to_cp437(cp437_to_utf8(b)) is b. A
// character with no such byte, and each ill-formed part of the UTF-8 (a stray byte, a
// sequence cut short, an overlong or surrogate form), becomes `replacement` when one is
// given; without one the conversion stops there, `first` saying where.
Cp437Text utf8_to_cp437(std::string_view utf8, std::optional<char> replacement);

}  // namespace veldrix::base

#include "base/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veldrix::base {
namespace {

// The code points of 0x80-0xFF; below 0x80 a byte is its own code point.
constexpr std::array<char16_t, 128> kUpperHalf{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// Every code point above lies below U+10000, so it takes one to three bytes.
void append_utf8(std::string& out, char16_t code_point) {
  const auto byte = [](unsigned value) { return static_cast<char>(value); };
  if (code_point < 0x80) {
    out += byte(code_point);
  } else if (code_point < 0x800) {
    out += byte(0xC0 | (code_point >> 6));
    out += byte(0x80 | (code_point & 0x3F));
  } else {
    out += byte(0xE0 | (code_point >> 12));
    out += byte(0x80 | ((code_point >> 6) & 0x3F));
    out += byte(0x80 | (code_point & 0x3F));
  }
}

// The table by code point, for the way back.
struct ByteOf {
  char16_t code_point;
  std::uint8_t byte;
};
constexpr std::array<ByteOf, 128> kByCodePoint = [] {
  std::array<ByteOf, 128> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {kUpperHalf[i], static_cast<std::uint8_t>(0x80 + i)};
  }
  std::sort(table.begin(), table.end(),
            [](const ByteOf& a, const ByteOf& b) { return a.code_point < b.code_point; });
  return table;
}();

std::optional<std::uint8_t> cp437_byte(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  const auto found = std::lower_bound(
      kByCodePoint.begin(), kByCodePoint.end(), code_point,
      [](const ByteOf& entry, char32_t wanted) { return entry.code_point < wanted; });
  if (found == kByCodePoint.end() || found->code_point != code_point) return std::nullopt;
  return found->byte;
}

// One step through UTF-8: a character and its length, or, for an ill-formed part, no
// character and the length of that part (its lead byte and the continuation bytes that
// still fitted it), as Unicode counts what one replacement stands for.
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Step next_character(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range, narrower after some leads
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {std::nullopt, i};
    const std::uint8_t next = byte(at + i);
    const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!fits) return {std::nullopt, i};
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  return {code_point, length};
}

}  // namespace

Cp437Text utf8_to_cp437(std::string_view utf8, std::optional<char> replacement) {
  Cp437Text out;
  out.bytes.reserve(utf8.size());
  TextPlace place;
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = next_character(utf8, at);
    const std::optional<std::uint8_t> byte = step.code_point ? cp437_byte(*step.code_point) : std::nullopt;
    if (byte) {
      out.bytes += static_cast<char>(*byte);
    } else if (replacement) {
      out.bytes += *replacement;
    } else {
      out.first = Unconvertible{place, step.code_point, static_cast<std::uint8_t>(utf8[at])};
      return out;
    }
    at += step.length;
    if (step.code_point == U'\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return out;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 3);
  for (const char c : cp437) {
    const auto b = static_cast<std::uint8_t>(c);
    append_utf8(out, b < 0x80 ? char16_t{b} : kUpperHalf[b - 0x80]);
  }
  return out;
}

}  // namespace veldrix::base

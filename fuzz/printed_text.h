// What a printing function wrote, caught in memory, and the checks the message base
// targets make on it.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"

// Everything `print` writes to the stream it is handed.
template <typename Print>
std::string printed(Print&& print) {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&buffer, &size);
  FUZZ_CHECK(out != nullptr);
  print(out);
  FUZZ_CHECK(std::fclose(out) == 0);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The characters of well-formed UTF-8 text (no overlong forms, no surrogates, nothing
// past U+10FFFF); nothing when it is not.
inline std::optional<std::size_t> utf8_characters(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<std::uint8_t>(text[at + i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    at += length;
  }
  return characters;
}

// The values that veldrix's options take, read alike wherever an option is parsed.
#pragma once

#include <string_view>

namespace veldrix::run {

// Whole seconds, as a sysop writes them: digits only, at most a day.
inline bool parse_seconds(std::string_view text, int& seconds) {
  constexpr int kMostSeconds = 86400;
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + (digit - '0');
  }
  if (value > kMostSeconds) return false;
  seconds = value;
  return true;
}

}  // namespace veldrix::run

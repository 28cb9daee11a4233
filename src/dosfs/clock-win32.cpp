#include "dosfs/clock.h"

#include <windows.h>

#include <cstdio>
#include <ctime>

namespace veldrix::dosfs {

LocalTime local_now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

namespace {

std::string text_of(const SYSTEMTIME& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
  return text;
}

}  // namespace

std::string local_time_text() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return text_of(now);
}

std::string local_time_text(std::int64_t seconds_since_1970) {
  // FILETIME counts 100 ns from 1601.
  constexpr std::int64_t kSecondsFrom1601 = 11644473600;
  const auto ticks = static_cast<std::uint64_t>(seconds_since_1970 + kSecondsFrom1601) * 10000000u;
  const FILETIME moment{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (!::FileTimeToSystemTime(&moment, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return "(a time Windows cannot show)";
  }
  return text_of(local);
}

std::int64_t seconds_since_1970() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace veldrix::dosfs

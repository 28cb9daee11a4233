#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/message.h"

namespace veldrix::dosfs {

// The current local date and time, to the minute.
LocalTime local_now();

// The current local date and time to the second, "2026-12-24 11:30:05", for the log.
std::string local_time_text();
// The same of a moment in seconds since 1970 (a file's time), for `veldrix --status`;
// not on DOS, which has no status.
std::string local_time_text(std::int64_t seconds_since_1970);

// A clock that no setting of the date moves, for waits.
inline std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}

// The current time in whole seconds since 1970 (UTC), as files' modification times
// count it (FileIdentity).
std::int64_t seconds_since_1970();

}  // namespace veldrix::dosfs

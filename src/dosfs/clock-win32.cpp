#include "dosfs/clock.h"

#include <windows.h>

#include <ctime>

namespace veldrix::dosfs {

LocalTime local_now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

std::int64_t seconds_since_1970() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace veldrix::dosfs

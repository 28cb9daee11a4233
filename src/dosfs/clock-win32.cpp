#include "dosfs/clock.h"

#include <windows.h>

namespace veldrix::dosfs {

LocalTime local_now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

}  // namespace veldrix::dosfs

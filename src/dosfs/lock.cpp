#include "dosfs/lock.h"

#include <cerrno>

#include "common/formatted.h"

namespace veldrix::dosfs {

std::string lock_failure_text(int error, std::chrono::milliseconds wait) {
  if (error != EWOULDBLOCK) return error_text(error);
  if (wait.count() == 0) return "another veldrix run holds it";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return formatted("another veldrix run still holds it after %lld s", static_cast<long long>(seconds));
}

}  // namespace veldrix::dosfs

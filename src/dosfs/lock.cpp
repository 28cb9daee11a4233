#include "dosfs/lock.h"

#include <cerrno>

namespace veldrix::dosfs {

std::string lock_failure_text(int error, std::chrono::milliseconds wait) {
  if (error != EWOULDBLOCK) return error_text(error);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return "another veldrix run still holds it after " + std::to_string(seconds) + " s";
}

}  // namespace veldrix::dosfs

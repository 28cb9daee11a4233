// DOS runs one program at a time: no other veldrix run can hold a folder, so a lock is
// held at once. (SHARE's region locks lock bytes of an open file, never a folder.)
#include "dosfs/lock.h"

#include <cerrno>

#include "dosfs/fault.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {

int FolderLock::acquire(const std::string& folder, std::chrono::milliseconds, LockMode) {
  if (const int fault = injected_fault(FileOperation::lock, folder)) return fault;
  if (stop_signal() != 0) return EINTR;
  folder_ = 0;
  return 0;
}

FolderLock::~FolderLock() = default;

}  // namespace veldrix::dosfs

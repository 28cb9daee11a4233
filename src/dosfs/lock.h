// Locks on folders, to keep veldrix runs apart, taken on the folder itself so that no
// lock file is left behind. On POSIX it is flock(2), which belongs to the folder's own
// open descriptor, so opening and closing other files in the folder (each append does)
// never releases it, as it would a record lock of fcntl(2).
//
// The locks are advisory: they order veldrix runs among themselves; the host BBS and
// other programs do not take them.
#pragma once

#include <chrono>
#include <string>

#include "dosfs/files.h"

namespace veldrix::dosfs {

// Runs that change what they lock take it exclusively; readers (veldrix-base, a dry
// run) share it, so they never see a run in progress.
enum class LockMode { exclusive, shared };

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();  // releases the lock
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock on the folder at the host path `folder`, trying again every few
  // milliseconds for at most `wait`. Returns 0 once it is held, EWOULDBLOCK when
  // another holder kept it all that time, EINTR when a stop signal (see signals.h)
  // ended the wait, or the errno of opening the folder.
  // A folder that this process already holds through another FolderLock, under
  // whatever path, counts as held at once: a process never waits on itself.
  // REQUIRES: this lock holds nothing yet.
  int acquire(const std::string& folder, std::chrono::milliseconds wait,
              LockMode mode = LockMode::exclusive);

 private:
  NativeFile folder_ = kNoFile;  // open only while this object holds the lock
};

// The text for an acquire that failed with `error` after waiting `wait`.
std::string lock_failure_text(int error, std::chrono::milliseconds wait);

}  // namespace veldrix::dosfs

#include "dosfs/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {
namespace {

constexpr std::chrono::milliseconds kRetryInterval{2};

using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// The descriptors of the folders this process holds: flock on a second descriptor of
// one of them would wait on our own lock.
std::vector<int>& held_folders() {
  static std::vector<int> held;
  return held;
}

std::optional<FolderId> folder_id(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

// Asked only when the folder is busy, so an uncontended lock costs no fstat.
bool held_by_this_process(int fd) {
  const std::optional<FolderId> id = folder_id(fd);
  if (!id) return false;
  const std::vector<int>& held = held_folders();
  return std::any_of(held.begin(), held.end(), [&](int held_fd) { return folder_id(held_fd) == id; });
}

int open_folder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Tries again every few milliseconds until the lock is held, the deadline passes or
// a stop signal comes.
int wait_for_lock(int fd, int operation, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (stop_signal() != 0) return EINTR;
    if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(kRetryInterval);
  }
  return 0;
}

}  // namespace

int FolderLock::acquire(const std::string& folder, std::chrono::milliseconds wait,
                        LockMode mode) {
  if (const int fault = injected_fault(FileOperation::lock, folder)) return fault;
  if (stop_signal() != 0) return EINTR;
  const int fd = open_folder(folder);
  if (fd < 0) return errno;
  const int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, operation | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK || error == EINTR) {
      if (held_by_this_process(fd)) {
        ::close(fd);
        return 0;
      }
      error = wait_for_lock(fd, operation, wait);
    }
    if (error != 0) {
      ::close(fd);
      return error;
    }
  }
  folder_ = fd;
  held_folders().push_back(fd);
  return 0;
}

FolderLock::~FolderLock() {
  if (folder_ == kNoFile) return;
  const int fd = static_cast<int>(folder_);
  std::vector<int>& held = held_folders();
  held.erase(std::find(held.begin(), held.end(), fd));
  ::close(fd);  // the lock goes with the folder's own descriptor
}

}  // namespace veldrix::dosfs

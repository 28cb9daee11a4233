#include "dosfs/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/posix_calls.h"

namespace veldrix::dosfs {
namespace {

int fd(NativeFile folder) { return static_cast<int>(folder); }

// A folder on the way to the one wanted needs to be searched, not read: one that
// others may enter but not list (0711) is passed through where the system allows it.
#ifdef O_PATH
constexpr int kPassThrough = O_PATH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

// A folder entry opened as a folder, never through a link: -1 with errno set when it
// cannot be. Linux says ENOTDIR for a link under O_DIRECTORY; a link says ELOOP here.
// `access` is O_RDONLY for the folder to be held, kPassThrough for one on the way.
int open_folder_at(int parent, const char* name, int access) {
  int opened;
  do {
    opened = ::openat(parent, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0 && errno == ENOTDIR) {
    struct stat info;
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      errno = ELOOP;
    } else {
      errno = ENOTDIR;
    }
  }
  return opened;
}

// A name of an entry in the folder itself: one with a separator would be looked up
// through other folders, links among them.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos;
}

}  // namespace

HeldFolder::~HeldFolder() { close(); }

int HeldFolder::open_current() {
  close();
  int opened;
  do {
    opened = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno;
  folder_ = opened;
  struct stat info;
  const int error = ::fstat(opened, &info) != 0 ? errno : current_folder(path_);
  if (error != 0) {
    close();
    return error;
  }
  identity_ = posix::folder_identity_of(info, posix::identity_mark(opened, info.st_dev), path_);
  return 0;
}

// One component at a time, each opened inside the one before: a component renamed or
// replaced by a link meanwhile is either refused or not reached, never followed.
int HeldFolder::open(const std::string& path) {
  close();
  if (path.empty() || path.front() != '/') return EINVAL;
  std::vector<std::string> components;
  for (std::string::size_type start = 0; start < path.size();) {
    const std::string::size_type end = std::min(path.find('/', start), path.size());
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (!component.empty() && component != ".") components.push_back(std::move(component));
  }
  int current = open_folder_at(AT_FDCWD, "/", components.empty() ? O_RDONLY : kPassThrough);
  if (current < 0) return errno;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const int access = i + 1 == components.size() ? O_RDONLY : kPassThrough;
    const int next = open_folder_at(current, components[i].c_str(), access);
    const int error = errno;
    ::close(current);
    if (next < 0) return error;
    current = next;
  }
  struct stat info;
  if (::fstat(current, &info) != 0) {
    const int error = errno;
    ::close(current);
    return error;
  }
  folder_ = current;
  identity_ = posix::folder_identity_of(info, posix::identity_mark(current, info.st_dev), path);
  path_ = path;
  return 0;
}

void HeldFolder::close() {
  if (folder_ != kNoFile) ::close(fd(folder_));
  folder_ = kNoFile;
  identity_ = {};
  path_.clear();
}

Error HeldFolder::file_identity(const std::string& name, FileIdentity& identity) const {
  if (const int fault = injected_fault(FileOperation::size, path_for_seam(name))) return fault;
  if (!is_entry_name(name)) return EINVAL;
  struct stat info;
  if (::fstatat(fd(folder_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return kNotRegularFile;
  // The folder's own mark says how its files are told apart; its key is its path's.
  const std::uint64_t mark = (identity_.device & kIdentityByPath) != 0 ? identity_.device : 0;
  identity = posix::identity_of(info, mark, identity_.inode, name);
  return 0;
}

Error HeldFolder::change_time(const std::string& name, ChangeTime& time) const {
  if (!is_entry_name(name)) return EINVAL;
  struct stat info;
  if (::fstatat(fd(folder_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return kNotRegularFile;
  time = {static_cast<std::int64_t>(info.st_ctim.tv_sec),
          static_cast<std::uint32_t>(info.st_ctim.tv_nsec)};
  return 0;
}

int HeldFolder::remove(const std::string& name) const {
  const std::string path = path_for_seam(name);
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  if (!is_entry_name(name)) return EINVAL;
  if (const int error = posix::retried([&] { return ::unlinkat(fd(folder_), name.c_str(), 0); })) {
    return error;
  }
  report_change({FileOperation::remove, path, 0, {}});
  return 0;
}

int HeldFolder::sync() const {
  if (const int fault = injected_fault(FileOperation::sync, path_)) return fault;
  if (const int error = posix::retried([&] { return ::fsync(fd(folder_)); })) return error;
  report_change({FileOperation::sync, path_, 0, {}});
  return 0;
}

int HeldFolder::make_current() const {
  return posix::retried([&] { return ::fchdir(fd(folder_)); });
}

bool HeldFolder::is_named_by(const std::string& path) const {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)} == identity_;
}

// A folder removed keeps its inode while a descriptor holds it, with no link left.
bool HeldFolder::was_removed() const {
  struct stat info;
  return ::fstat(fd(folder_), &info) == 0 && info.st_nlink == 0;
}

}  // namespace veldrix::dosfs

#include "dosfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dosfs/fault.h"
#include "dosfs/native_file.h"
#include "dosfs/posix_calls.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {
namespace {

int fd(NativeFile file) { return static_cast<int>(file); }

using posix::identity_of;
using posix::retried;

int type_error(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
}

int open_flags(native::Access access) {
  switch (access) {
    case native::Access::read:
    case native::Access::read_unwritten: return O_RDONLY;
    case native::Access::append: return O_RDWR | O_APPEND;  // read back to find our own bytes
    case native::Access::read_write: return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

std::string error_text(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kLineTooLong) return "a line is longer than 64 KiB: not a text file";
  if (error == kOpenForWriting) return "another program has it open for writing";
  return std::strerror(error);
}

int file_identity(const std::string& path, FileIdentity& identity) {
  if (const int fault = injected_fault(FileOperation::size, path)) return fault;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  identity = identity_of(info);
  return 0;
}

// ---- Calls on open files --------------------------------------------------------------

// Opens without blocking, so that a FIFO or a device never holds the run, and keeps
// the descriptor only for a regular file. A link refused is ELOOP from the open itself,
// whatever it leads to, so nothing it points at is ever opened. A new file's bits are
// set again once it is made: the umask must not narrow what the board, perhaps running
// as another user, may read.
int native::open(const std::string& path, Access access, bool create, unsigned mode, Links links,
                 NativeFile& file, FileIdentity& identity) {
  file = kNoFile;
  const bool refuse_links = links == Links::refuse;
  const int flags = open_flags(access) | (create ? O_CREAT | O_EXCL : 0) |
                    (refuse_links ? O_NOFOLLOW : 0);
  int opened;
  do {
    opened = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    if (errno == ENXIO) return kNotRegularFile;  // a FIFO nobody reads
    if (errno == ELOOP && refuse_links) return kNotRegularFile;
    return errno;
  }
  struct stat info;
  int error = ::fstat(opened, &info) != 0 ? errno : type_error(info);
  if (error != 0) {
    ::close(opened);
    return error;
  }
  if (create && ::fchmod(opened, static_cast<mode_t>(mode)) != 0) {}  // best effort
  file = opened;
  identity = identity_of(info);
  return 0;
}

namespace {

// The descriptors that hold a read lease, each kept as its number plus one (0: a free
// slot), for a stop signal's handler to give the leases back at once: a stopped run may
// take a while yet to reach its next look at the stop and close its files (a read of a
// slow disk), and a door's open of one of them waits meanwhile, up to the kernel's
// lease-break-time (45 s by default). More slots than a run ever holds leases at once
// (its window read ahead, and the file in turn); a lease past them goes at its close.
constexpr std::size_t kLeaseSlots = 256;
std::atomic<int> leased[kLeaseSlots];
std::atomic<int> leases_held{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_lease(int descriptor) {
  for (std::atomic<int>& slot : leased) {
    int free = 0;
    if (slot.compare_exchange_strong(free, descriptor + 1)) {
      leases_held.fetch_add(1);
      return;
    }
  }
}

// Before the descriptor is closed, so that the handler never gives back a lease of a
// file opened later under the same number.
void forget_lease(int descriptor) {
  if (leases_held.load() == 0) return;
  for (std::atomic<int>& slot : leased) {
    int noted = descriptor + 1;
    if (slot.compare_exchange_strong(noted, 0)) {
      leases_held.fetch_sub(1);
      return;
    }
  }
}

}  // namespace

// fcntl() may be called from a signal handler; errno is left as the interrupted code had
// it. A file whose lease goes here is read on by a run that is stopping, which posts
// nothing it has not committed already, and holds no lease once past its commit point.
void posix::give_back_read_leases() {
  const int saved_errno = errno;
  for (std::atomic<int>& slot : leased) {
    const int noted = slot.load();
    if (noted != 0) ::fcntl(noted - 1, F_SETLEASE, F_UNLCK);
  }
  errno = saved_errno;
}

// A read lease is granted only while no descriptor anywhere has the file open for
// writing; once held, a writer's open waits until we give it back (by closing, at
// the latest, or at once when the run is stopped) and the kernel tells us with SIGIO,
// which the run ignores (signals-posix.cpp). EACCES for a file of another owner
// without CAP_LEASE, EINVAL on a file system without leases: then nothing tells.
int native::keep_writers_out(NativeFile file) {
  if (::fcntl(fd(file), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? kOpenForWriting : errno;
  note_lease(fd(file));
  // Stopped meanwhile (the handler has looked at the slots already): no writer waits
  // for a run that is ending.
  if (stop_signal() != 0) ::fcntl(fd(file), F_SETLEASE, F_UNLCK);
  return 0;
}

void native::close(NativeFile& file) {
  if (file != kNoFile) {
    forget_lease(fd(file));
    ::close(fd(file));
  }
  file = kNoFile;
}

long native::read_at(NativeFile file, std::span<std::byte> into, std::uint64_t offset) {
  for (;;) {
    const ssize_t done = ::pread(fd(file), into.data(), into.size(), static_cast<off_t>(offset));
    if (done >= 0) return static_cast<long>(done);
    if (errno != EINTR) return -errno;
  }
}

long native::write(NativeFile file, std::span<const std::byte> bytes, bool at_end,
                   std::uint64_t offset) {
  for (;;) {
    // Appends go through write(), which O_APPEND puts at the end whoever else appends.
    const ssize_t done =
        at_end ? ::write(fd(file), bytes.data(), bytes.size())
               : ::pwrite(fd(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done >= 0) return static_cast<long>(done);
    if (errno != EINTR) return -errno;
  }
}

int native::size(NativeFile file, std::uint64_t& size) {
  struct stat info;
  if (::fstat(fd(file), &info) != 0) return errno;
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

int native::cut_to(NativeFile file, std::uint64_t size) {
  return retried([&] { return ::ftruncate(fd(file), static_cast<off_t>(size)); });
}

int native::sync(NativeFile file) {
  return retried([&] { return ::fdatasync(fd(file)); });
}

// ---- Folders and names ----------------------------------------------------------------

int sync_folder(const std::string& folder) {
  if (const int fault = injected_fault(FileOperation::sync, folder)) return fault;
  int fd;
  do {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int error = retried([&] { return ::fsync(fd); });
  ::close(fd);
  if (error == 0) report_change({FileOperation::sync, folder.empty() ? "." : folder, 0, {}});
  return error;
}

int remove_file(const std::string& path) {
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  const int error = retried([&] { return ::unlink(path.c_str()); });
  if (error == 0) report_change({FileOperation::remove, path, 0, {}});
  return error;
}

bool permission_bits(const std::string& path, unsigned& mode) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  mode = static_cast<unsigned>(info.st_mode) & 07777u;
  return true;
}

int current_folder(std::string& folder) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return errno;
  folder = buffer;
  return 0;
}

int absolute_folder(const std::string& path, std::string& folder) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  std::string named = path;
  while (named.size() > 1 && (named.ends_with('/') || named.ends_with("/."))) {
    named.pop_back();
  }
  if (named.starts_with('/')) {
    folder = named;
    return 0;
  }
  if (const int error = current_folder(folder)) return error;
  if (named == ".") return 0;
  if (!folder.ends_with('/')) folder += '/';
  folder += named;
  return 0;
}

int change_folder(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : errno; }

}  // namespace veldrix::dosfs

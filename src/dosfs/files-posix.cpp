#include "dosfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/native_file.h"
#include "dosfs/posix_calls.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {
namespace {

int fd(NativeFile file) { return static_cast<int>(file); }

using posix::retried;

Error type_error(const struct stat& info) {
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

// ---- Identities that survive a mount -------------------------------------------------
//
// Linux numbers the inodes of some file systems as it meets their files, afresh at
// each mount, and gives the mounts of others a device number of the moment: a record
// naming a folder or a file by device and inode would, after a reboot, name nothing
// that is there. On those, told by the type statfs gives, files and folders are known
// by their paths below the mount instead, and by the times as the disk keeps them.
//   in:  FAT (msdos and vfat) and exFAT, whose inode numbers are made up as entries
//        are looked up; FAT keeps even seconds, in local time, exFAT hundredths, in
//        universal time;
//        CIFS and SMB 2 or 3, where the client numbers the inodes itself when the
//        server gives no numbers of its own (noserverino, which the client also
//        chooses by itself), and a server's numbers for its own FAT drive are made up
//        as well; nothing in statfs tells which;
//        FUSE, whose numbers are each file system's own choice, by default those that
//        libfuse hands out as files are looked up (sshfs, exFAT before Linux had it);
//        its times as FAT's, the coarsest that such a file system may keep (exFAT's
//        older FUSE driver kept even seconds).
//   out: NFS, whose inode numbers are the server's own and survive; the device
//        number of its mount is made at mount time, but in the order of the mounts,
//        as on every other file system that has no disk of its own (btrfs subvolumes
//        too): a reboot that mounts them in another order renumbers them;
//        every file system with inode numbers on disk (ext4, XFS, btrfs, ...).
struct ByPath {
  std::uint32_t type;     // statfs's f_type
  std::uint64_t kept_ns;  // the step of the modification times it keeps
  bool local_times;       // kept in local time (kLocalTimes, files.h)
};
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint32_t kFatType = 0x4d44;
constexpr ByPath kByPath[] = {
    {kFatType, 2 * kSecond, true},
    {0x2011BAB0, kSecond / 100, false},  // exFAT
    {0xFF534D42, 1, false},              // CIFS
    {0xFE534D42, 1, false},              // SMB 2 and 3
    {0x65735546, 2 * kSecond, false},    // FUSE
};

std::uint64_t mark_of_type(std::uint32_t type) {
  for (const ByPath& system : kByPath) {
    if (system.type == type) return kIdentityByPath | (system.local_times ? kLocalTimes : 0) | type;
  }
  return 0;
}

// `info` is null when statfs failed: the numbers are then taken to last, as before.
std::uint64_t mark_of(const struct statfs* info) {
  return info != nullptr ? mark_of_type(static_cast<std::uint32_t>(info->f_type)) : 0;
}

// The mark of the file system of `device`, which `ask` (a statfs) tells, asked at most
// once a second by the whole process: the files of a long queue lie on one file system,
// opened on the threads that read ahead, and a call more per message is dearer than all
// the rest of the look at it. A device number stays that file system's for as long as
// it is mounted, far longer than that.
template <typename Ask>
std::uint64_t mark_of_device(dev_t device, Ask ask) {
  if (identifying_by_path_for_tests()) return mark_of_type(kFatType);
  struct Known {
    bool asked = false;
    dev_t device = 0;
    std::uint64_t mark = 0;
    std::chrono::steady_clock::time_point when;
  };
  static std::mutex asking;
  static Known known;
  const std::lock_guard lock(asking);
  const auto now = std::chrono::steady_clock::now();
  if (!known.asked || known.device != device || now - known.when >= std::chrono::seconds{1}) {
    struct statfs info;
    known = {true, device, mark_of(ask(info) == 0 ? &info : nullptr), now};
  }
  return known.mark;
}

// FNV-1a, with ASCII letters in one case: FAT, exFAT and most shares take a name in
// any case for the same file.
std::uint64_t hashed(std::uint64_t hash, std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}
constexpr std::uint64_t kHashStart = 14695981039346656037u;

// The components of an absolute path, "." and ".." taken out: the folders walked
// through follow no link, so ".." is the one before.
std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  return parts;
}

// A modification time as a file system that keeps it in steps of `kept_ns` has it.
void keep_time(std::int64_t& seconds, std::uint32_t& nanoseconds, std::uint64_t kept_ns) {
  if (kept_ns >= kSecond) {
    const auto step = static_cast<std::int64_t>(kept_ns / kSecond);
    seconds -= ((seconds % step) + step) % step;
    nanoseconds = 0;
  } else {
    nanoseconds -= static_cast<std::uint32_t>(nanoseconds % kept_ns);
  }
}

}  // namespace

std::uint64_t posix::identity_mark(int file, dev_t device) {
  return mark_of_device(device, [&](struct statfs& info) { return ::fstatfs(file, &info); });
}

std::uint64_t posix::identity_mark_at(const std::string& path, dev_t device) {
  return mark_of_device(device, [&](struct statfs& info) { return ::statfs(path.c_str(), &info); });
}

// The mount's root is the highest folder on the way with the folder's device; one
// that cannot be looked at ends the way up there, as it does for every run alike.
std::uint64_t posix::folder_key(std::string_view folder, dev_t device) {
  const std::vector<std::string_view> parts = components_of(folder);
  std::size_t root = parts.size();
  while (root > 0) {
    std::string above;
    for (std::size_t i = 0; i + 1 < root; ++i) above.append("/").append(parts[i]);
    struct stat info;
    if (::lstat(above.empty() ? "/" : above.c_str(), &info) != 0 || info.st_dev != device) break;
    --root;
  }
  std::uint64_t key = kHashStart;
  for (std::size_t i = root; i < parts.size(); ++i) key = hashed(hashed(key, "/"), parts[i]);
  return key;
}

FileIdentity posix::identity_of(const struct stat& info, std::uint64_t mark, std::uint64_t folder_key,
                                std::string_view name) {
  FileIdentity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  if (mark == 0) return identity;
  identity.device = mark;
  identity.inode = hashed(hashed(folder_key, "/"), name);
  for (const ByPath& system : kByPath) {
    if (system.type == static_cast<std::uint32_t>(mark)) {
      keep_time(identity.modified_seconds, identity.modified_nanoseconds, system.kept_ns);
    }
  }
  return identity;
}

FileIdentity posix::identity_at(const std::string& path, const struct stat& info, std::uint64_t mark) {
  if (mark == 0) return identity_of(info, 0, 0, {});
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                           : std::string_view(path).substr(slash + 1);
  std::string folder;
  if (path.starts_with('/')) {
    folder = path.substr(0, slash);
  } else if (current_folder(folder) == 0 && slash != std::string::npos) {
    folder.append("/").append(path, 0, slash);
  }
  return identity_of(info, mark, folder_key(folder, info.st_dev), name);
}

FolderIdentity posix::folder_identity_of(const struct stat& info, std::uint64_t mark,
                                         std::string_view path) {
  if (mark == 0) return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return {mark, folder_key(path, info.st_dev)};
}

std::string system_error_text(int error) {
  return std::strerror(error);
}

int file_identity(const std::string& path, FileIdentity& identity) {
  if (const int fault = injected_fault(FileOperation::size, path)) return fault;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  identity = posix::identity_at(path, info, posix::identity_mark_at(path, info.st_dev));
  return 0;
}

// ---- Calls on open files --------------------------------------------------------------

// Opens without blocking, so that a FIFO or a device never holds the run, and keeps
// the descriptor only for a regular file. A link refused is ELOOP from the open itself,
// whatever it leads to, so nothing it points at is ever opened. A new file's bits are
// set again once it is made: the umask must not narrow what the board, perhaps running
// as another user, may read.
Error native::open(const std::string& path, Access access, bool create, unsigned mode, Links links,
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
  const Error error = ::fstat(opened, &info) != 0 ? Error(errno) : type_error(info);
  if (error) {
    ::close(opened);
    return error;
  }
  if (create && ::fchmod(opened, static_cast<mode_t>(mode)) != 0) {}  // best effort
  file = opened;
  identity = posix::identity_at(path, info, posix::identity_mark(opened, info.st_dev));
  return 0;
}

namespace {

// The descriptors that hold a read lease, each marked at its own number, for a stop
// signal's handler to give the leases back at once: a stopped run may take a while yet
// to reach its next look at the stop and close its files (a read of a slow disk), and
// a door's open of one of them waits meanwhile, up to the kernel's lease-break-time
// (45 s by default). A descriptor is one thread's until its close, so its mark is
// set and cleared by that thread alone, with no search: the files are leased on the
// threads that read ahead, a hundred at a time. The marks reach the usual limit of a
// process's open files; a lease on a descriptor past them goes at its close.
constexpr int kLeaseSlots = 1024;
std::atomic<bool> leased[kLeaseSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

void note_lease(int descriptor) {
  if (descriptor < kLeaseSlots) leased[descriptor].store(true);
}

// Before the descriptor is closed, so that the handler never gives back a lease of a
// file opened later under the same number.
void forget_lease(int descriptor) {
  if (descriptor < kLeaseSlots && leased[descriptor].load(std::memory_order_relaxed)) {
    leased[descriptor].store(false);
  }
}

}  // namespace

// fcntl() may be called from a signal handler; errno is left as the interrupted code had
// it. A file whose lease goes here is read on by a run that is stopping, which posts
// nothing it has not committed already, and holds no lease once past its commit point.
void posix::give_back_read_leases() {
  const int saved_errno = errno;
  for (int descriptor = 0; descriptor < kLeaseSlots; ++descriptor) {
    if (leased[descriptor].load()) ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
  }
  errno = saved_errno;
}

// A read lease is granted only while no descriptor anywhere has the file open for
// writing; once held, a writer's open waits until we give it back (by closing, at
// the latest, or at once when the run is stopped) and the kernel tells us with SIGIO,
// which the run ignores (signals-posix.cpp). EACCES for a file of another owner
// without CAP_LEASE, EINVAL on a file system without leases: then nothing tells.
Error native::keep_writers_out(NativeFile file) {
  if (::fcntl(fd(file), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? kOpenForWriting : Error(errno);
  note_lease(fd(file));
  // Stopped meanwhile (the handler has looked at the slots already): no writer waits
  // for a run that is ending.
  if (stop_signal() != 0) ::fcntl(fd(file), F_SETLEASE, F_UNLCK);
  return 0;
}

// A writer's open breaks the lease: from then on F_GETLEASE says F_UNLCK, while that
// open waits for our close and after the kernel has stopped waiting for it.
int native::look_again(NativeFile file, const std::string& path, const FileIdentity& opened,
                       bool writers_kept_out, SinceOpen& found) {
  if (writers_kept_out) {
    const int lease = ::fcntl(fd(file), F_GETLEASE);
    if (lease < 0) return errno;
    found = lease == F_RDLCK ? SinceOpen::unchanged : SinceOpen::opened_for_writing;
    return 0;
  }
  struct stat info;
  if (::fstat(fd(file), &info) != 0) return errno;
  const std::uint64_t mark = posix::identity_mark(fd(file), info.st_dev);
  found = size_or_time_changed(opened, posix::identity_at(path, info, mark));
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

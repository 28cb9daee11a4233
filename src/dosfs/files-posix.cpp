#include "dosfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "dosfs/fault.h"

namespace veldrix::dosfs {
namespace {

int fd(NativeFile file) { return static_cast<int>(file); }

template <typename Call>
int retried(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

int type_error(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? EISDIR : kNotRegularFile;
}

// Opens without blocking, so that a FIFO or a device never holds the run, and keeps
// the descriptor only for a regular file. `info` receives its fstat.
int open_regular(const std::string& path, int flags, unsigned mode, NativeFile& file,
                 struct stat& info) {
  file = kNoFile;
  if (const int fault = injected_fault(FileOperation::open, path)) return fault;
  int opened;
  do {
    opened = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno == ENXIO ? kNotRegularFile : errno;  // a FIFO nobody reads
  int error = injected_fault(FileOperation::size, path);
  if (error == 0 && ::fstat(opened, &info) != 0) error = errno;
  if (error == 0) error = type_error(info);
  if (error != 0) {
    ::close(opened);
    return error;
  }
  file = opened;
  return 0;
}

// Creates a file that must not exist yet. The umask must not narrow what the board,
// perhaps running as another user, may read: the bits are set again once it is made.
int create_regular(const std::string& path, int flags, unsigned mode, NativeFile& file) {
  struct stat info;
  const int error = open_regular(path, flags | O_CREAT | O_EXCL, mode, file, info);
  if (error == 0 && ::fchmod(fd(file), static_cast<mode_t>(mode)) != 0) {}  // best effort
  return error;
}

void close_file(NativeFile& file) {
  if (file != kNoFile) ::close(fd(file));
  file = kNoFile;
}

// `written` counts the bytes that reached the file, also when the write fails partway.
int write_all_at(int fd, std::span<const std::uint8_t> bytes, const std::string& path,
                 bool append, std::uint64_t offset, std::uint64_t& written) {
  written = 0;
  while (!bytes.empty()) {
    if (const int fault = injected_fault(FileOperation::write, path)) {
      const ssize_t half = ::write(fd, bytes.data(), bytes.size() / 2);
      if (half > 0) written += static_cast<std::uint64_t>(half);
      return fault;
    }
    const ssize_t done = append ? ::write(fd, bytes.data(), bytes.size())
                                : ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
    offset += static_cast<std::uint64_t>(done);
    written += static_cast<std::uint64_t>(done);
  }
  return 0;
}

template <typename Byte>
long read_some(int fd, const std::string& path, std::span<Byte> into, std::uint64_t offset) {
  if (const int fault = injected_fault(FileOperation::read, path)) return -fault;
  for (;;) {
    const ssize_t done = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (done >= 0) return static_cast<long>(done);
    if (errno != EINTR) return -errno;
  }
}

// Reads until `into` is full or the file ends: the count, or -errno.
long read_fully(int fd, const std::string& path, std::span<std::uint8_t> into,
                std::uint64_t offset) {
  std::size_t got = 0;
  while (got < into.size()) {
    const long done = read_some(fd, path, into.subspan(got), offset + got);
    if (done < 0) return done;
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return static_cast<long>(got);
}

int sync_fd(int fd, const std::string& path) {
  if (const int fault = injected_fault(FileOperation::sync, path)) return fault;
  return retried([&] { return ::fdatasync(fd); });
}

}  // namespace

std::string error_text(int error) {
  return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

int file_identity(const std::string& path, FileIdentity& identity) {
  if (const int fault = injected_fault(FileOperation::size, path)) return fault;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  identity = identity_of(info);
  return 0;
}

// ---- InputFile ------------------------------------------------------------------------

InputFile::~InputFile() { close(); }

int InputFile::open(const std::string& path) {
  close();
  struct stat info;
  const int error = open_regular(path, O_RDONLY, 0, file_, info);
  if (error != 0) return error;
  path_ = path;
  identity_ = identity_of(info);
  position_ = 0;
  return 0;
}

void InputFile::close() { close_file(file_); }

long InputFile::read(std::span<char> into) {
  if (position_ >= identity_.size) return 0;
  const long got = read_some(fd(file_), path_, into, position_);
  if (got > 0) position_ += static_cast<std::uint64_t>(got);
  if (got == 0) identity_.size = position_;  // it shrank meanwhile: that is its end
  return got;
}

long InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  return read_fully(fd(file_), path_, into, offset);
}

int read_whole_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& into) {
  into.clear();
  InputFile file;
  if (const int error = file.open(path)) return error;
  if (file.identity().size > limit) return EFBIG;
  into.resize(static_cast<std::size_t>(file.identity().size));
  const long got = file.read_at(0, into);
  if (got < 0) {
    into.clear();
    return static_cast<int>(-got);
  }
  into.resize(static_cast<std::size_t>(got));  // a file that shrank gives what it still held
  return 0;
}

// ---- AppendFile -----------------------------------------------------------------------

AppendFile::~AppendFile() { close(); }

int AppendFile::open_existing(const std::string& path, bool for_writing) {
  close();
  path_ = path;
  size_ = 0;
  struct stat info;
  const int error = open_regular(path, for_writing ? O_WRONLY | O_APPEND : O_RDONLY, 0, file_, info);
  if (error == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  return error;
}

int AppendFile::create(const std::string& path, unsigned mode) {
  close();
  path_ = path;
  size_ = 0;
  return create_regular(path, O_WRONLY | O_APPEND, mode, file_);
}

void AppendFile::close() { close_file(file_); }

int AppendFile::append(std::span<const std::uint8_t> bytes) {
  std::uint64_t written = 0;
  const int error = write_all_at(fd(file_), bytes, path_, true, 0, written);
  size_ += written;
  return error;
}

int AppendFile::cut_back(std::uint64_t size) {
  if (const int fault = injected_fault(FileOperation::truncate, path_)) return fault;
  const int error = retried([&] { return ::ftruncate(fd(file_), static_cast<off_t>(size)); });
  if (error == 0) size_ = size;
  return error;
}

int AppendFile::sync() { return sync_fd(fd(file_), path_); }

// ---- RecordFile -----------------------------------------------------------------------

RecordFile::~RecordFile() { close_file(file_); }

int RecordFile::open_existing(const std::string& path, bool for_writing) {
  close_file(file_);
  path_ = path;
  struct stat info;
  return open_regular(path, for_writing ? O_RDWR : O_RDONLY, 0, file_, info);
}

int RecordFile::open_or_create(const std::string& path, unsigned mode, bool& created) {
  created = false;
  const int error = open_existing(path);
  if (error != ENOENT) return error;
  const int create_error = create_regular(path, O_RDWR, mode, file_);
  created = create_error == 0;
  return create_error;
}

int RecordFile::read_all(std::uint64_t limit, std::vector<std::uint8_t>& into) {
  into.clear();
  if (const int fault = injected_fault(FileOperation::size, path_)) return fault;
  struct stat info;
  if (::fstat(fd(file_), &info) != 0) return errno;
  if (static_cast<std::uint64_t>(info.st_size) > limit) return EFBIG;
  into.resize(static_cast<std::size_t>(info.st_size));
  const long got = read_fully(fd(file_), path_, into, 0);
  if (got < 0) return static_cast<int>(-got);
  into.resize(static_cast<std::size_t>(got));
  return 0;
}

int RecordFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::uint64_t written = 0;
  return write_all_at(fd(file_), bytes, path_, false, offset, written);
}

int RecordFile::sync() { return sync_fd(fd(file_), path_); }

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
  return error;
}

int remove_file(const std::string& path) {
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  return retried([&] { return ::unlink(path.c_str()); });
}

bool permission_bits(const std::string& path, unsigned& mode) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  mode = static_cast<unsigned>(info.st_mode) & 07777u;
  return true;
}

bool sibling_permission_bits(const std::string& folder, const std::string& prefix, unsigned& mode) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strlen(name) < prefix.size() ||
        ::strncasecmp(name, prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    struct stat info;
    if (::fstatat(::dirfd(dir), name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      mode = static_cast<unsigned>(info.st_mode) & 07777u;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

int current_folder(std::string& folder) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return errno;
  folder = buffer;
  return 0;
}

}  // namespace veldrix::dosfs

#include "dosfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "dosfs/fault.h"

namespace veldrix::dosfs {
namespace {

FaultHook& fault_hook() {
  static FaultHook hook;
  return hook;
}

int injected_fault(FileOperation operation, const std::string& path) {
  const FaultHook& hook = fault_hook();
  return hook ? hook(operation, path) : 0;
}

// Each returns 0 or an errno; an interrupted call is tried again.

int open_for_append(const std::string& path, int& fd) {
  if (const int fault = injected_fault(FileOperation::open, path)) return fault;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  while (!bytes.empty()) {
    if (const int fault = injected_fault(FileOperation::write, path)) {
      if (::write(fd, bytes.data(), bytes.size() / 2) < 0) {}
      return fault;
    }
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return 0;
}

// Not tried again on EINTR: the descriptor is gone either way, and the data may not
// have reached the disk, so the caller treats it as a failure.
int close_checked(int fd, const std::string& path) {
  const int fault = injected_fault(FileOperation::close, path);
  if (::close(fd) != 0) return errno;
  return fault;
}

template <typename Call>
int retried(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

FileState file_state(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  const bool regular = S_ISREG(info.st_mode);
  return {true, regular, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

int append_record(const std::string& path, std::span<const std::uint8_t> bytes) {
  int fd = -1;
  if (const int error = open_for_append(path, fd)) return error;
  const int write_error = write_all(fd, bytes, path);
  const int close_error = close_checked(fd, path);
  return write_error != 0 ? write_error : close_error;
}

long read_at(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> into) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t done = ::pread(fd, into.data() + got, into.size() - got,
                                 static_cast<off_t>(offset + got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      ::close(fd);
      return -1;
    }
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  ::close(fd);
  return static_cast<long>(got);
}

int read_whole_file(const std::string& path, std::uint64_t limit,
                    std::vector<std::uint8_t>& into) {
  into.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    error = EFBIG;
  } else {
    into.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t done = ::read(fd, into.data() + got, into.size() - got);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) error = errno;
      if (done <= 0) break;
      got += static_cast<std::size_t>(done);
    }
    into.resize(got);  // a file that shrank meanwhile gives what it still held
  }
  ::close(fd);
  if (error != 0) into.clear();
  return error;
}

int cut_back(const std::string& path, std::uint64_t size) {
  if (const int fault = injected_fault(FileOperation::truncate, path)) return fault;
  return retried([&] { return ::truncate(path.c_str(), static_cast<off_t>(size)); });
}

int remove_file(const std::string& path) {
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  return retried([&] { return ::unlink(path.c_str()); });
}

}  // namespace veldrix::dosfs

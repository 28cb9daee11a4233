#include "dosfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veldrix::dosfs {

FileState file_state(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  const bool regular = S_ISREG(info.st_mode);
  return {true, regular, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

int append_record(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      error = done < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(done);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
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
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace veldrix::dosfs

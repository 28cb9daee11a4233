#include "dosfs/text_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veldrix::dosfs {

DosTextReader::DosTextReader(std::string_view text)
    : next_(text.data()), end_(text.data() + text.size()) {}

DosTextReader::~DosTextReader() { close(); }

bool DosTextReader::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode))) {
    close();  // DOS cannot open a folder as a file: it counts as missing
    return false;
  }
  ended_ = false;
  next_ = end_ = buffer_.data();
  return fd_ >= 0;
}

void DosTextReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
  next_ = end_;
}

bool DosTextReader::refill() {
  if (ended_ || fd_ < 0) return false;
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  next_ = buffer_.data();
  end_ = buffer_.data() + got;
  return true;
}

TextLine DosTextReader::read_line(std::size_t keep) {
  TextLine line;
  for (int c = get(); c != kEnd; c = get()) {
    line.present = true;
    if (c == '\n') break;
    if (line.text.size() < keep) line.text.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace veldrix::dosfs

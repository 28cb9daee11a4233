#include "dosfs/text_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace veldrix::dosfs {

DosTextReader::DosTextReader(std::string_view text)
    : next_(text.data()), end_(text.data() + text.size()) {}

DosTextReader::~DosTextReader() { close(); }

bool DosTextReader::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ended_ = read_failed_ = false;
  next_ = end_ = buffer_.data();
  // The first read is made here, so that a file that opens but cannot be read (a
  // folder, which DOS cannot open as a file at all) counts as missing, at no extra call.
  if (fd_ >= 0 && !refill() && read_failed_) close();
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
    read_failed_ = got < 0;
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

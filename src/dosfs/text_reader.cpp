#include "dosfs/text_reader.h"

namespace veldrix::dosfs {

DosTextReader::DosTextReader(std::string_view text)
    : next_(text.data()), end_(text.data() + text.size()) {}

DosTextReader::~DosTextReader() { close(); }

int DosTextReader::open(const std::string& path, Links links, Writers writers) {
  close();
  const int error = file_.open(path, links, writers);
  ended_ = error != 0;
  read_error_ = 0;
  next_ = end_ = buffer_.data();
  return error;
}

void DosTextReader::close() {
  file_.close();
  ended_ = true;
  next_ = end_;
}

bool DosTextReader::refill() {
  if (ended_ || !file_.is_open()) return false;
  const long got = file_.read(buffer_);
  if (got <= 0) {
    ended_ = true;
    if (got < 0) read_error_ = static_cast<int>(-got);
    return false;
  }
  next_ = buffer_.data();
  end_ = buffer_.data() + got;
  return true;
}

void DosTextReader::stop_at(int error) {
  read_error_ = error;
  ended_ = true;
  next_ = end_;
}

TextLine DosTextReader::read_line(std::size_t keep) {
  TextLine line;
  // Counted here rather than by get(), which passes over carriage returns unseen: a
  // line of nothing else must meet the bound too.
  std::size_t bytes = 0;
  for (;;) {
    if (next_ == end_ && !refill()) break;
    const char next = *next_;
    if (bytes == kMaxLineBytes && next != '\n' && next != 26) {
      stop_at(kLineTooLong);
      break;
    }
    ++bytes;
    if (next == '\r') {
      ++next_;
      continue;
    }
    const int c = get();
    if (c == kEnd) break;
    line.present = true;
    if (c == '\n') break;
    if (line.text.size() < keep) line.text.push_back(next);
  }
  return line;
}

}  // namespace veldrix::dosfs

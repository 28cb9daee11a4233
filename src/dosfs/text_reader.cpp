#include "dosfs/text_reader.h"

#include <algorithm>
#include <cstring>

#include "dosfs/fault.h"
#include "dosfs/threads.h"

namespace veldrix::dosfs {
namespace {

constexpr char kEndOfText = 26;

// A queue shorter than this is read one file at a time, as the parse reaches each:
// starting threads for it costs more than the overlap saves.
constexpr std::size_t kFilesReadOneByOne = 16;
// The files of a window read ahead, a descriptor and a buffer (4 KiB) each held until
// the parse has taken them, two windows at most, and the threads that read them.
// Measured on 998 files, delete off, cache dropped, with windows read in turn before
// their parse: 128 on 8 threads took 0.56 x the time of reading one by one, 64 on 8
// 0.60 x, 128 on 16 about the same as on 8. Two windows of 64, the next read while the
// parse takes one, hold as many files as that window of 128, and with the files in the
// cache left the parse waiting for its first window alone.
constexpr std::size_t kReadAheadWindow = 64;
constexpr std::size_t kReadAheadThreads = 8;

// The first `byte` in [from, to), or `to`.
const char* find(const char* from, const char* to, char byte) {
  if (from == to) return to;  // an empty text may have no bytes to point at
  const void* found = std::memchr(from, byte, static_cast<std::size_t>(to - from));
  return found != nullptr ? static_cast<const char*>(found) : to;
}

}  // namespace

DosTextReader::DosTextReader(std::string_view text)
    : next_(text.data()), end_(text.data() + text.size()) {
  end_at_byte_26();
}

DosTextReader::~DosTextReader() { close(); }

Error DosTextReader::open(const std::string& path, Links links, Writers writers) {
  close();
  const Error error = file_.open(path, links, writers);
  ended_ = static_cast<bool>(error);
  read_error_ = 0;
  next_ = end_ = buffer_.data();
  return error;
}

void DosTextReader::close() {
  if (closed_by_ != nullptr && file_.is_open()) {
    closed_by_->close_soon(file_.let_go());
  } else {
    file_.close();
  }
  ended_ = true;
  next_ = end_;
}

void DosTextReader::end_at_byte_26() {
  const char* const stop = find(next_, end_, kEndOfText);
  if (stop == end_) return;
  end_ = stop;
  ended_ = true;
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
  end_at_byte_26();
  return true;
}

void DosTextReader::stop_at(Error error) {
  read_error_ = error;
  ended_ = true;
  next_ = end_;
}

std::size_t DosTextReader::read_text(std::span<std::uint8_t> into) {
  std::size_t length = 0;
  while (length < into.size()) {
    if (next_ == end_ && !refill()) break;
    const char* const span_end = next_ + std::min<std::size_t>(end_ - next_, into.size() - length);
    const char* const carriage_return = find(next_, span_end, '\r');
    const auto plain = static_cast<std::size_t>(carriage_return - next_);
    std::memcpy(into.data() + length, next_, plain);
    length += plain;
    next_ = carriage_return == span_end ? span_end : carriage_return + 1;
  }
  return length;
}

TextLine DosTextReader::read_line(std::size_t keep) {
  TextLine line;
  // Carriage returns count towards the bound, so that a line of nothing else meets it
  // too.
  std::size_t bytes = 0;
  for (;;) {
    if (next_ == end_ && !refill()) break;
    if (bytes == kMaxLineBytes) {
      if (*next_ != '\n') {
        stop_at(kLineTooLong);
      } else {
        ++next_;
        line.present = true;
      }
      break;
    }
    const char* const span_end = next_ + std::min<std::size_t>(end_ - next_, kMaxLineBytes - bytes);
    const char* const line_feed = find(next_, span_end, '\n');
    // The characters of the span, carriage returns left out, as far as `keep` goes.
    for (const char* at = next_; at < line_feed;) {
      const char* const carriage_return = find(at, line_feed, '\r');
      line.present = line.present || carriage_return != at;
      const std::size_t room = keep - std::min(keep, line.text.size());
      line.text.append(at, std::min<std::size_t>(room, carriage_return - at));
      at = carriage_return + (carriage_return == line_feed ? 0 : 1);
    }
    bytes += static_cast<std::size_t>(line_feed - next_);
    next_ = line_feed;
    if (line_feed != span_end) {
      ++next_;
      line.present = true;
      break;
    }
  }
  return line;
}

ReadAheadShape read_ahead_shape() {
  if (!spreads_over_threads()) return {};
  if (seam_is_watching()) return {.one_by_one = 0, .window = 3, .threads = 3};
  return {.one_by_one = kFilesReadOneByOne, .window = kReadAheadWindow, .threads = kReadAheadThreads};
}

}  // namespace veldrix::dosfs

// DOS text-mode reading: carriage returns are discarded wherever they stand, and a
// byte 26 (Ctrl-Z) ends the file like its physical end. One buffered stream per file;
// nothing is read ahead beyond the buffer, and a file that fits the buffer is read
// with one call. The buffer is searched for what matters (memchr for the line feed,
// the carriage return and byte 26) and copied in spans between them, not a character
// at a time.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dosfs/files.h"

namespace veldrix::dosfs {

struct TextLine {
  std::string text;      // without its line feed
  bool present = false;  // false when the file had ended before the line began
};

class DosTextReader {
 public:
  static constexpr int kEnd = -1;
  // The most bytes a line read by read_line may hold before its line feed, carriage
  // returns counted. The settings and a message file's head are short lines; one past
  // this was written by neither the door nor the sysop, and reading it to its end
  // (gigabytes, perhaps) would hold the run, and the base's lock, for as long as that
  // takes.
  static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;

  DosTextReader() = default;
  // Reads `text` as if it were a file's contents (for parsers and their tests).
  explicit DosTextReader(std::string_view text);
  ~DosTextReader();
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;

  // Opens the file at the host path: 0, or the error of InputFile::open (ENOENT,
  // EISDIR for a folder, kNotRegularFile, also for a link that `links` refuses,
  // kOpenForWriting, ...).
  Error open(const std::string& path, Links links = Links::follow, Writers writers = Writers::allow);
  void close();
  const FileIdentity& identity() const { return file_.identity(); }
  Error writers_unknown() const { return file_.writers_unknown(); }
  // Once the text has been read: whether the file is still as its open found it
  // (InputFile::look_again()).
  int look_again(SinceOpen& found) { return file_.look_again(found); }
  // The errno of a read that failed, or kLineTooLong (the text then ends there), or 0.
  Error read_error() const { return read_error_; }

  // Reads the first buffer now, on the calling thread, for a file opened ahead of its
  // parse (read_ahead()); what follows hands it out as if it had been read then.
  void read_first_buffer() {
    if (next_ == end_) refill();
  }

  // The next character (0 to 255), or kEnd.
  int get() {
    for (;;) {
      if (next_ == end_ && !refill()) return kEnd;
      const unsigned char c = static_cast<unsigned char>(*next_++);
      if (c != '\r') return c;
    }
  }

  // Fills `into` with the next characters, as many as get() would hand out one by one:
  // how many, fewer than its size only where the text ends.
  std::size_t read_text(std::span<std::uint8_t> into);

  // Reads one whole line and keeps at most `keep` of its characters; the rest of a
  // longer line is read past without being held. A line longer than kMaxLineBytes is
  // read no further: the text ends there, with kLineTooLong as the read error.
  TextLine read_line(std::size_t keep);

 private:
  bool refill();
  // Where the text of the bytes [next_, end) ends: at the first byte 26, which then
  // also ends the file.
  void end_at_byte_26();
  void stop_at(Error error);

  InputFile file_;
  bool ended_ = false;
  Error read_error_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  std::array<char, 4096> buffer_;
};

// A file of a list read ahead: what its open gave (0, ENOENT, ... as DosTextReader::open)
// and the reader, holding its first buffer once it opened.
struct FileReadAhead {
  Error error = ENOENT;
  DosTextReader file;
};

// How a list of files that a parse takes in order is read ahead of it: the first
// `one_by_one` as the parse reaches them, then `window` at a time, opened and read on
// up to `threads` threads, so that their waits for the disk overlap. A window of one
// reads nothing ahead: so on Windows and DOS, which have no threads for it (and where a
// file held open ahead of its parse, denying write sharing, would make a writer's open
// fail rather than wait). Under the fault seam's hooks the windows are of three files
// from the first, so that the tests that fail, hold and kill runs of a queue of three
// meet that path.
struct ReadAheadShape {
  std::size_t one_by_one = 0;
  std::size_t window = 1;
  std::size_t threads = 1;
};
ReadAheadShape read_ahead_shape();

// Opens each of `paths` into the same place of `into` (as DosTextReader::open with
// `links` and `writers`) and reads its first buffer: in no set order, on up to
// `threads` threads.
void read_ahead(std::span<const std::string> paths, std::span<FileReadAhead> into, Links links,
                Writers writers, std::size_t threads);

}  // namespace veldrix::dosfs

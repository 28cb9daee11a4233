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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/threads.h"

namespace veldrix::dosfs {

class ReadAhead;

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
  // parse (ReadAhead); what follows hands it out as if it had been read then.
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
  friend class ReadAhead;

  bool refill();
  // Where the text of the bytes [next_, end) ends: at the first byte 26, which then
  // also ends the file.
  void end_at_byte_26();
  void stop_at(Error error);

  InputFile file_;
  // The reads ahead whose threads close the file, for a reader of theirs.
  ReadAhead* closed_by_ = nullptr;
  bool ended_ = false;
  Error read_error_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  std::array<char, 4096> buffer_;
};

// A file of a list read ahead: its path, what its open gave (0, ENOENT, ... as
// DosTextReader::open) and the reader, holding its first buffer once it opened.
struct FileReadAhead {
  std::string path;
  Error error = ENOENT;
  DosTextReader file;
  std::size_t task = 0;  // the task of ReadAhead's threads that opens it, until waited for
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

// The files of a list read ahead of the parse that takes them in order, on threads
// started once for the whole list: a window is opened and read on them while the parse
// takes the one before it, so that at most two windows' files are held, and the parse
// waits for no window but its first. The files the parse is done with are closed on the
// threads too, a few at a time: a close gives the file's read lease back, which costs
// the system about as much as the open and the read together.
class ReadAhead {
 public:
  // `shape` as read_ahead_shape() gives it, with a window of more than one file; opens
  // as DosTextReader::open with `links` and `writers`.
  ReadAhead(ReadAheadShape shape, Links links, Writers writers);
  // Waits for the windows still being read, then closes every file it holds.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Opens the file of `position` in the list at `path` now, on the calling thread, and
  // reads its first buffer: for the look at a window's last file before the window.
  const FileReadAhead& read_now(std::size_t position, const std::string& path);
  // Hands the files of `paths` over to the threads, as the positions from `first` on,
  // and returns at once; `paths` is left with other strings. The parse must be past the
  // positions a window before `first`.
  void start(std::size_t first, std::span<std::string> paths);
  // The file of `position` once its open and first read are done: its reader, closed
  // by the parse when done with it, is closed on the threads.
  FileReadAhead& at(std::size_t position);

 private:
  friend class DosTextReader;
  FileReadAhead& slot(std::size_t position);
  void close_soon(NativeFile file);
  void hand_closes_over();

  const ReadAheadShape shape_;
  const Links links_;
  const Writers writers_;
  std::unique_ptr<FileReadAhead[]> slots_;  // two windows', taken in turn
  std::vector<NativeFile> closing_;
  TaskThreads threads_;
};

}  // namespace veldrix::dosfs

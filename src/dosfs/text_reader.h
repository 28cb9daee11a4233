// DOS text-mode reading: carriage returns are discarded wherever they stand, and a
// byte 26 (Ctrl-Z) ends the file like its physical end. One buffered stream per file;
// nothing is read ahead beyond the buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace veldrix::dosfs {

struct TextLine {
  std::string text;      // without its line feed
  bool present = false;  // false when the file had ended before the line began
};

class DosTextReader {
 public:
  static constexpr int kEnd = -1;

  DosTextReader() = default;
  // Reads `text` as if it were a file's contents (for parsers and their tests).
  explicit DosTextReader(std::string_view text);
  ~DosTextReader();
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;

  // Opens the file at the host path; false when it cannot be opened or is a folder.
  bool open(const std::string& path);
  void close();

  // The next character (0 to 255), or kEnd.
  int get() {
    for (;;) {
      if (next_ == end_ && !refill()) return kEnd;
      const unsigned char c = static_cast<unsigned char>(*next_++);
      if (c == '\r') continue;
      if (c == 26) {
        ended_ = true;
        next_ = end_;
        return kEnd;
      }
      return c;
    }
  }

  // Reads one whole line and keeps at most `keep` of its characters; the rest of a
  // longer line is read past without being held.
  TextLine read_line(std::size_t keep);

 private:
  bool refill();

  int fd_ = -1;
  bool ended_ = false;
  bool read_failed_ = false;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  std::array<char, 4096> buffer_;
};

}  // namespace veldrix::dosfs

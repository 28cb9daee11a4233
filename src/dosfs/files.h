// Binary file operations on host paths. Each reports failure as an errno value
// (0 for success), so callers can name the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veldrix::dosfs {

struct FileState {
  bool exists = false;
  bool regular = false;    // only a regular file has a size worth counting records in
  std::uint64_t size = 0;  // 0 unless regular
};

// From the file system's metadata; the file is not opened.
FileState file_state(const std::string& path);

// Opens for appending (creating the file when it does not exist), writes all of
// `bytes` at the end and closes. A short write and an error on close are failures.
int append_record(const std::string& path, std::span<const std::uint8_t> bytes);

// Reads up to `into.size()` bytes from `offset`; the count read, or -1 when the file
// cannot be opened or read.
long read_at(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> into);

// Reads the whole regular file at `path` into `into`. A file of more than `limit`
// bytes is not read and gives EFBIG; a folder gives EISDIR, and any other file that is
// not a regular one EINVAL (so a device or a pipe never blocks or floods the reader).
int read_whole_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& into);

int cut_back(const std::string& path, std::uint64_t size);
int remove_file(const std::string& path);

}  // namespace veldrix::dosfs

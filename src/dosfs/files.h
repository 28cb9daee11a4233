// Binary file operations on host paths. Each reports failure as an errno value
// (0 for success), so callers can name the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

int cut_back(const std::string& path, std::uint64_t size);
int remove_file(const std::string& path);

}  // namespace veldrix::dosfs

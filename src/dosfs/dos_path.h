// DOS paths on the POSIX host. The board lives in folders that a DOS emulator mounts
// as drives, so a DOS path is turned into a host path by these rules:
//  - every "\" (and "/") separates components; repeated separators count as one;
//  - a leading drive "X:" is the folder named by VELDRIX_DRIVE_X ("C:FOO" is that
//    folder + "/FOO"); when the variable is unset or empty the path cannot be
//    resolved, and one warning naming the variable goes to stderr per drive per run;
//  - a rooted path without a drive is rooted at "/"; a relative one stays relative to
//    the current directory;
//  - a component that does not exist under its exact name matches the folder's entries
//    case-insensitively (ASCII), as DOS emulators do; among several matches the first
//    in byte order wins; with no match it keeps the name as written, which is what a
//    file created anew is called.
#pragma once

#include <bitset>
#include <cstdio>
#include <string>
#include <string_view>

namespace veldrix::dosfs {

class PathResolver {
 public:
  // Warnings go to `warnings` (none when it is null), each starting with `program`.
  explicit PathResolver(std::FILE* warnings = stderr, const char* program = "veldrix")
      : warnings_(warnings), program_(program) {}

  // The host path for `dos_path`, or an empty string when its drive is not mapped;
  // every file operation on an empty path fails as if the file did not exist.
  std::string resolve(std::string_view dos_path);

 private:
  std::string drive_folder(char drive_letter);

  std::FILE* warnings_;
  const char* program_;
  std::bitset<26> warned_drives_;
};

}  // namespace veldrix::dosfs

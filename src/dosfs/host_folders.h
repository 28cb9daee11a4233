// What the DOS path resolver asks of the host's file system, one implementation per
// platform. For the platform layer only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrix::dosfs::host {

// What joins a folder and a name in a host path.
char separator();

// Whether the host's own look-ups already match names in any case, as Windows does; a
// host that does not has its folders listed to match them.
bool names_ignore_case();

// Whether anything exists at `path` (a symbolic link counts as itself).
bool exists(const std::string& path);

// 0 when `path` names a folder; else ENOTDIR or the errno of looking it up.
int folder_error(const std::string& path);

// The absolute path with every link and "." or ".." resolved, when it exists.
std::optional<std::string> real_path(const std::string& path);

// One entry of a folder: its name, and whether it is a regular file itself (not a
// folder, a link or a device).
struct FolderEntry {
  std::string name;
  bool regular_file = false;
};

// The entries of `folder` ("" is the current folder), without "." and ".."; false when
// it cannot be listed.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

// How many bytes the entries of `folder` take as its file system counts them, which
// grows with their number; 0 where the system does not say (Windows).
std::uint64_t entries_size(const std::string& folder);

// The folder that drive `upper_letter` names when no VELDRIX_DRIVE_ variable maps it:
// none on a host without drive letters.
std::optional<std::string> native_drive(char upper_letter);

// The value of the environment variable `name`, when it is set, as host paths are
// spelled (on Windows read in UTF-16, so that a folder's name holds any letter).
std::optional<std::string> environment_variable(const std::string& name);

// Why drive `upper_letter` names nothing when no VELDRIX_DRIVE_ variable maps it.
std::string unset_drive_reason(char upper_letter);

// The root of the current drive, for a path rooted with "\" when no mapped drive holds
// the current folder.
std::string current_root();

// How many characters of `path` are its root: "/" on POSIX; "C:\", "C:", "\" or
// "\\server\share\" on Windows; none for a relative path.
std::size_t root_length(std::string_view path);

// Whether `path` names a root folder and nothing below it.
bool is_root(std::string_view path);

}  // namespace veldrix::dosfs::host

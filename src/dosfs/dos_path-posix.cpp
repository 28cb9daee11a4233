#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "dosfs/host_folders.h"

namespace veldrix::dosfs::host {

char separator() { return '/'; }

bool names_ignore_case() { return false; }

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

int folder_error(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

namespace {

// The entry's type as the listing gives it, looked up (not following a link) only on a
// file system whose listing leaves it out.
bool is_regular_file(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat info;
  return ::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      entries.push_back({std::string(name), is_regular_file(dir.get(), *entry)});
    }
  }
  return true;
}

std::uint64_t entries_size(const std::string& folder) {
  struct stat info;
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> native_drive(char) { return std::nullopt; }

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

std::string unset_drive_reason(char) { return "is not set"; }

std::string current_root() { return "/"; }

std::size_t root_length(std::string_view path) { return path.starts_with('/') ? 1 : 0; }

bool is_root(std::string_view path) {
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

}  // namespace veldrix::dosfs::host

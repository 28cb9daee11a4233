#include "dosfs/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace veldrix::dosfs {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` that matches `name` case-insensitively, first in byte order;
// `name` itself when there is none.
std::string match_entry(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          ::closedir);
  std::string best;
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view candidate = entry->d_name;
      if (equal_ignoring_case(candidate, name) && (best.empty() || candidate < best)) {
        best = candidate;
      }
    }
  }
  return best.empty() ? std::string(name) : best;
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

}  // namespace

std::string PathResolver::drive_folder(char drive_letter) {
  const char upper = ascii_upper(drive_letter);
  const std::string variable = std::string("VELDRIX_DRIVE_") + upper;
  const char* folder = std::getenv(variable.c_str());
  if (folder != nullptr && *folder != '\0') return folder;
  const std::size_t index = static_cast<std::size_t>(upper - 'A');
  if (!warned_drives_.test(index) && warnings_ != nullptr) {
    warned_drives_.set(index);
    std::fprintf(warnings_, "%s: cannot resolve drive %c: %s is not set\n", program_, upper,
                 variable.c_str());
  }
  return {};
}

std::string PathResolver::resolve(std::string_view dos_path) {
  std::string host;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && is_drive_letter(dos_path[0])) {
    host = drive_folder(dos_path[0]);
    if (host.empty()) return {};
    dos_path.remove_prefix(2);
  } else if (!dos_path.empty() && is_separator(dos_path[0])) {
    host = "/";
  }
  bool found_so_far = true;
  while (!dos_path.empty()) {
    while (!dos_path.empty() && is_separator(dos_path[0])) dos_path.remove_prefix(1);
    std::size_t end = 0;
    while (end < dos_path.size() && !is_separator(dos_path[end])) ++end;
    if (end == 0) break;
    const std::string_view name = dos_path.substr(0, end);
    dos_path.remove_prefix(end);
    std::string exact = join(host, name);
    if (found_so_far && !exists(exact)) {
      exact = join(host, match_entry(host, name));
      found_so_far = exists(exact);
    }
    host = std::move(exact);
  }
  return host;
}

}  // namespace veldrix::dosfs

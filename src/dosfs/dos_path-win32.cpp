// The resolver's look-ups on Windows. The system matches names in any case itself, so
// no folder is ever listed for that, and a drive letter names the real drive unless a
// VELDRIX_DRIVE_ variable maps it elsewhere.
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "dosfs/host_folders.h"
#include "dosfs/win32_calls.h"

namespace veldrix::dosfs::host {
namespace {

// What the system puts before a path it gives back in full ("\\?\C:\BBS"), and before
// a share's ("\\?\UNC\server\share"), which is "\\server\share" without it.
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongSharePrefix = L"\\\\?\\UNC\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::wstring short_form(std::wstring path) {
  if (path.starts_with(kLongSharePrefix)) return L"\\\\" + path.substr(kLongSharePrefix.size());
  if (path.starts_with(kLongPathPrefix)) return path.substr(kLongPathPrefix.size());
  return path;
}

// The full path of an open file or folder, every link resolved; empty when unknown.
std::wstring final_path(HANDLE handle) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD room = ::GetFinalPathNameByHandleW(handle, nullptr, 0, kFlags);
  if (room == 0) return {};
  std::wstring path(room, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), room, kFlags);
  if (length == 0 || length >= room) return {};
  path.resize(length);
  return short_form(std::move(path));
}

}  // namespace

char separator() { return '\\'; }

bool names_ignore_case() { return true; }

// Never asked: the system's own look-ups match names in any case.
std::uint64_t entries_size(const std::string&) { return 0; }

bool exists(const std::string& path) {
  return ::GetFileAttributesW(win32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int folder_error(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::errno_from(::GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

std::optional<std::string> real_path(const std::string& path) {
  const HANDLE handle = win32::open_for_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::wstring real = final_path(handle);
  ::CloseHandle(handle);
  if (real.empty()) return std::nullopt;
  return win32::narrow(real);
}

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  const bool bare = folder.empty() || is_separator(folder.back());
  const std::string pattern = folder + (bare ? "*" : "\\*");
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW(win32::wide(pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // empty
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({win32::narrow(name), (entry.dwFileAttributes & kNotAFile) == 0});
    }
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return true;
}

std::optional<std::string> native_drive(char upper_letter) {
  const DWORD drives = ::GetLogicalDrives();
  if (((drives >> (upper_letter - 'A')) & 1) == 0) return std::nullopt;
  return std::string{upper_letter, ':', '\\'};
}

std::optional<std::string> environment_variable(const std::string& name) {
  const wchar_t* value = ::_wgetenv(win32::wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return win32::narrow(value);
}

std::string unset_drive_reason(char upper_letter) {
  return std::string("is not set and there is no drive ") + upper_letter + ':';
}

// Windows itself roots "\BBS" at the current drive.
std::string current_root() { return "\\"; }

std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  // A share's root runs to the separator after its name: "\\server\share\".
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    constexpr std::size_t kNone = std::string_view::npos;
    const std::size_t server_end = path.find_first_of("\\/", 2);
    const std::size_t share_end = server_end == kNone ? kNone : path.find_first_of("\\/", server_end + 1);
    return share_end == kNone ? path.size() : share_end + 1;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

bool is_root(std::string_view path) {
  const std::size_t root = root_length(path);
  if (root == 0 || path.find_first_not_of("\\/", root) != std::string_view::npos) return false;
  return !(root == 2 && path[1] == ':');  // "C:" is the current folder of drive C:
}

}  // namespace veldrix::dosfs::host

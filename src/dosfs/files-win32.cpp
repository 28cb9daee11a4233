#include "dosfs/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "dosfs/fault.h"
#include "dosfs/native_file.h"
#include "dosfs/win32_calls.h"

namespace veldrix::dosfs {
namespace {

using win32::handle_of;

// ReadFile and WriteFile count in DWORDs; one call moves at most this much.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

// An OVERLAPPED offset of all ones writes at the end, as O_APPEND does, whatever
// others appended since.
constexpr std::uint64_t kAtEnd = ~std::uint64_t{0};

struct ErrorText {
  int error;
  const char* text;
};

// The texts glibc gives, so that an error line reads the same on both systems.
constexpr ErrorText kErrorTexts[] = {
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EISDIR, "Is a directory"},
    {ENOSPC, "No space left on device"},
    {EEXIST, "File exists"},
    {EBUSY, "Device or resource busy"},
    {EIO, "Input/output error"},
    {EROFS, "Read-only file system"},
    {EFBIG, "File too large"},
    {EAGAIN, "Resource temporarily unavailable"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {EINTR, "Interrupted system call"},
    {ENOTDIR, "Not a directory"},
};

int last_error() { return win32::errno_from(::GetLastError()); }

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of a call on `path`. Windows refuses to open or remove a folder as a file
// with "access denied"; POSIX says EISDIR, and so do we.
int error_at(const std::string& path, DWORD error = ::GetLastError()) {
  if (error == ERROR_ACCESS_DENIED && is_folder(path)) return EISDIR;
  return win32::errno_from(error);
}

// Takes the read-only mark off `path`: its attributes as they were, or
// INVALID_FILE_ATTRIBUTES when it had none to take off or they cannot change.
DWORD drop_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

DWORD access_rights(native::Access access) {
  switch (access) {
    case native::Access::read:
    case native::Access::read_unwritten: return GENERIC_READ;
    // Appends go to the end by their offset; cutting back and flushing need write
    // data, and reading back finds the run's own bytes among others'.
    case native::Access::append:
      return FILE_APPEND_DATA | FILE_WRITE_DATA | GENERIC_READ;
    case native::Access::read_write: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// A console, NUL, a serial port or a pipe is no file of ours, nor is a reparse point
// (a symbolic link, a junction) opened as itself because links are refused.
Error type_error(HANDLE handle, Links links, BY_HANDLE_FILE_INFORMATION& info) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return kNotRegularFile;
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  if (links == Links::refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return kNotRegularFile;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : 0;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The words Windows has for an error in `language`, as one line without the full stop;
// empty when it has none there.
std::string system_words(DWORD code, DWORD language) {
  wchar_t text[512] = {};
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       language, text, static_cast<DWORD>(std::size(text)), nullptr);
  std::string line;
  for (const char c : win32::narrow(std::wstring_view(text, length))) {
    if (c != '\r' && c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  return line;
}

// Windows's own text for an error that no errno names (a drive that is not ready, say),
// on one line, with its number: in English, as the rest of the line is, or else in the
// language of the system, which may hold no English texts.
std::string windows_error_text(DWORD code) {
  std::string words = system_words(code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT));
  if (words.empty()) words = system_words(code, 0);
  const std::string number = "Windows error " + std::to_string(code);
  return words.empty() ? number : words + " (" + number + ")";
}

DWORD call_size(std::size_t size) { return static_cast<DWORD>(std::min(size, kLargestCall)); }

}  // namespace

std::string system_error_text(int error) {
  for (const ErrorText& known : kErrorTexts) {
    if (known.error == error) return known.text;
  }
  if (error >= win32::kSystemErrorBase) return windows_error_text(static_cast<DWORD>(error - win32::kSystemErrorBase));
  return std::strerror(error);
}

int file_identity(const std::string& path, FileIdentity& identity) {
  if (const int fault = injected_fault(FileOperation::size, path)) return fault;
  const HANDLE handle = win32::open_for_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const int error = ::GetFileInformationByHandle(handle, &info) ? 0 : last_error();
  ::CloseHandle(handle);
  if (error == 0) identity = win32::identity_of(info);
  return error;
}

// ---- Calls on open files --------------------------------------------------------------

namespace {

// After an open that denied write sharing failed for a sharing violation: whether
// that was another handle's write access, and not its refusal to share reading (a
// file held that way cannot be read at all, and is busy).
bool other_handle_writes(const std::wstring& path, DWORD flags) {
  const HANDLE shared = ::CreateFileW(path.c_str(), GENERIC_READ, win32::kShareAll, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
  if (shared == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(shared);
  return true;
}

}  // namespace

// Windows has no permission bits: a new file takes the ACL its folder passes on, and
// `mode` goes unused. A link refused is opened as itself, never followed, and then
// let go.
Error native::open(const std::string& path, Access access, bool create, unsigned, Links links,
                 NativeFile& file, FileIdentity& identity) {
  file = kNoFile;
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Denying write sharing fails while any other handle has the file open for writing,
  // and keeps new writers out until we close it.
  const bool unwritten = access == Access::read_unwritten;
  const DWORD sharing = unwritten ? FILE_SHARE_READ | FILE_SHARE_DELETE : win32::kShareAll;
  const std::wstring wide_path = win32::wide(path);
  const HANDLE opened = ::CreateFileW(wide_path.c_str(), access_rights(access), sharing, nullptr,
                                      create ? CREATE_NEW : OPEN_EXISTING, flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (unwritten && error == ERROR_SHARING_VIOLATION && other_handle_writes(wide_path, flags)) {
      return kOpenForWriting;
    }
    return error_at(path, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (const Error error = type_error(opened, links, info)) {
    ::CloseHandle(opened);
    return error;
  }
  file = win32::file_of(opened);
  identity = win32::identity_of(info);
  return 0;
}

// The open of a file read unwritten has told already.
Error native::keep_writers_out(NativeFile) { return 0; }

// A file read unwritten denied write sharing: every writer's open has failed since.
int native::look_again(NativeFile file, const std::string&, const FileIdentity& opened,
                       bool writers_kept_out, SinceOpen& found) {
  found = SinceOpen::unchanged;
  if (writers_kept_out) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_of(file), &info)) return last_error();
  found = size_or_time_changed(opened, win32::identity_of(info));
  return 0;
}

void native::close(NativeFile& file) {
  if (file != kNoFile) ::CloseHandle(handle_of(file));
  file = kNoFile;
}

long native::read_at(NativeFile file, std::span<std::byte> into, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD done = 0;
  if (::ReadFile(handle_of(file), into.data(), call_size(into.size()), &done, &at)) {
    return static_cast<long>(done);
  }
  // A read from the end or past it fails so on a synchronous handle; POSIX gives 0.
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  return -last_error();
}

long native::write(NativeFile file, std::span<const std::byte> bytes, bool at_end,
                   std::uint64_t offset) {
  OVERLAPPED at = at_offset(at_end ? kAtEnd : offset);
  DWORD done = 0;
  if (!::WriteFile(handle_of(file), bytes.data(), call_size(bytes.size()), &done, &at)) {
    return -last_error();
  }
  return static_cast<long>(done);
}

int native::size(NativeFile file, std::uint64_t& size) {
  LARGE_INTEGER bytes;
  if (!::GetFileSizeEx(handle_of(file), &bytes)) return last_error();
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return 0;
}

int native::cut_to(NativeFile file, std::uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const HANDLE handle = handle_of(file);
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    return last_error();
  }
  return 0;
}

int native::sync(NativeFile file) {
  return ::FlushFileBuffers(handle_of(file)) ? 0 : last_error();
}

// ---- Folders and names ----------------------------------------------------------------

// NTFS keeps its folder entries durable in its own journal, and Windows has no call
// to flush a folder; only the seam is asked.
int sync_folder(const std::string& folder) {
  if (const int fault = injected_fault(FileOperation::sync, folder)) return fault;
  report_change({FileOperation::sync, folder.empty() ? "." : folder, 0, {}});
  return 0;
}

// On POSIX the folder alone decides whether a file may go; Windows also refuses a
// read-only one, so that mark comes off first, and back on when the file stays.
int remove_file(const std::string& path) {
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  const std::wstring wide_path = win32::wide(path);
  const FileChange removed{FileOperation::remove, path, 0, {}};
  if (::DeleteFileW(wide_path.c_str())) {
    report_change(removed);
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED) return error_at(path, error);
  const DWORD attributes = drop_read_only(wide_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return error_at(path, error);
  if (::DeleteFileW(wide_path.c_str())) {
    report_change(removed);
    return 0;
  }
  const DWORD second_error = ::GetLastError();
  ::SetFileAttributesW(wide_path.c_str(), attributes);
  return error_at(path, second_error);
}

bool permission_bits(const std::string&, unsigned&) { return false; }

int current_folder(std::string& folder) {
  // The first call tells the room needed, the terminating zero included.
  const DWORD room = ::GetCurrentDirectoryW(0, nullptr);
  if (room == 0) return last_error();
  std::wstring wide_folder(room, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(room, wide_folder.data());
  if (length == 0 || length >= room) return last_error();
  wide_folder.resize(length);
  folder = win32::narrow(wide_folder);
  return 0;
}

int absolute_folder(const std::string& path, std::string& folder) {
  const std::wstring wide_path = win32::wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  const DWORD room = ::GetFullPathNameW(wide_path.c_str(), 0, nullptr, nullptr);
  if (room == 0) return last_error();
  std::wstring full(room, L'\0');
  const DWORD length = ::GetFullPathNameW(wide_path.c_str(), room, full.data(), nullptr);
  if (length == 0 || length >= room) return last_error();
  full.resize(length);
  folder = win32::narrow(full);
  return 0;
}

int change_folder(const std::string& path) {
  return ::SetCurrentDirectoryW(win32::wide(path).c_str()) ? 0 : last_error();
}

}  // namespace veldrix::dosfs

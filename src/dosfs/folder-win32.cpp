// The folder is a handle; what the run does in it by name, it does relative to that
// handle through ntdll's NtOpenFile (RootDirectory), which the Win32 calls cannot:
// they take whole paths only, and a path is looked up again at every call.
#include "dosfs/folder.h"

#include <winternl.h>

#include <cerrno>
#include <string_view>

#include "dosfs/dos_path.h"
#include "dosfs/fault.h"
#include "dosfs/host_folders.h"
#include "dosfs/win32_calls.h"

namespace veldrix::dosfs {
namespace {

using win32::handle_of;

// The few NTSTATUS values told apart here (ntstatus.h clashes with windows.h).
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// Enough to look at an entry and to open the entries inside it; never enough to
// collide with the sharing of a folder lock (lock-win32.cpp).
constexpr ACCESS_MASK kLookAccess = FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE;

int errno_from_status(NTSTATUS status) {
  if (status == kNotADirectory) return ENOTDIR;
  if (status == kFileIsADirectory) return EISDIR;
  return win32::errno_from(::RtlNtStatusToDosError(status));
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// An entry of the folder itself: one with a separator would be looked up through
// other folders, and the reparse points among them followed.
bool is_entry_name(std::wstring_view name) {
  if (name.empty()) return false;
  for (const wchar_t c : name) {
    if (is_separator(c)) return false;
  }
  return true;
}

// Opens the entry `name` of the folder `parent` as itself, a reparse point too, with
// every kind of sharing and the case ignored as Win32 does; 0 or an errno value.
int open_entry(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options,
               HANDLE& opened) {
  opened = INVALID_HANDLE_VALUE;
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<PWSTR>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK status_block;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtOpenFile(&handle, access, &attributes, &status_block, win32::kShareAll,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT);
  if (status < 0) return errno_from_status(status);
  opened = handle;
  return 0;
}

int information(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(handle, &info) ? 0 : win32::errno_from(::GetLastError());
}

bool is_reparse_point(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_folder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ELOOP for a symbolic link or a junction, ENOTDIR for what is not a folder.
int folder_error(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  if (const int error = information(handle, info)) return error;
  if (is_reparse_point(info)) return ELOOP;
  return is_folder(info) ? 0 : ENOTDIR;
}

FolderIdentity folder_identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The read-only mark would refuse the removal: it comes off first, and back on when
// the file stays.
int remove_opened(HANDLE file) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return win32::errno_from(::GetLastError());
  }
  const DWORD attributes = basic.FileAttributes;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    // No attributes at all is written as "normal"; zero would leave them as they are.
    const DWORD rest = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    basic.FileAttributes = rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
      return win32::errno_from(::GetLastError());
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
    return 0;
  }
  const int error = win32::errno_from(::GetLastError());
  if (read_only) {
    basic.FileAttributes = attributes;
    ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  return error;
}

}  // namespace

HeldFolder::~HeldFolder() { close(); }

int HeldFolder::open_current() {
  close();
  std::string path;
  if (const int error = current_folder(path)) return error;
  // The current folder cannot be renamed or removed while it is one: "." is it.
  const HANDLE handle = ::CreateFileW(L".", kLookAccess, win32::kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::errno_from(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (const int error = information(handle, info)) {
    ::CloseHandle(handle);
    return error;
  }
  folder_ = win32::file_of(handle);
  identity_ = folder_identity_of(info);
  path_ = path;
  return 0;
}

// The root ("C:\", "\\server\share\") by its path; then each component opened inside
// the one before, as itself, so that a component renamed or replaced by a junction
// meanwhile is refused or not reached, never followed.
int HeldFolder::open(const std::string& path) {
  close();
  const std::size_t root_length = host::root_length(path);
  if (root_length < 3) return EINVAL;  // not absolute: relative, "C:" or "\"
  const std::wstring wide_path = win32::wide(path);
  const std::wstring root = win32::wide(path.substr(0, root_length));
  HANDLE current = ::CreateFileW(root.c_str(), kLookAccess, win32::kShareAll, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
  if (current == INVALID_HANDLE_VALUE) return win32::errno_from(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  int error = folder_error(current, info);
  std::size_t start = root.size();
  while (error == 0 && start < wide_path.size()) {
    std::size_t end = start;
    while (end < wide_path.size() && !is_separator(wide_path[end])) ++end;
    const std::wstring_view component(wide_path.data() + start, end - start);
    start = end + 1;
    if (component.empty() || component == L".") continue;
    HANDLE next = INVALID_HANDLE_VALUE;
    error = open_entry(current, component, kLookAccess, 0, next);
    ::CloseHandle(current);
    current = next;
    if (error == 0) error = folder_error(current, info);
  }
  if (error != 0) {
    if (current != INVALID_HANDLE_VALUE) ::CloseHandle(current);
    return error;
  }
  folder_ = win32::file_of(current);
  identity_ = folder_identity_of(info);
  path_ = path;
  return 0;
}

void HeldFolder::close() {
  if (folder_ != kNoFile) ::CloseHandle(handle_of(folder_));
  folder_ = kNoFile;
  identity_ = {};
  path_.clear();
}

namespace {

// The entry `name` of the folder opened to be looked at, refused unless a regular file;
// `file` is then open, for the caller to close, and `info` what it tells.
Error open_regular_entry(HANDLE folder, const std::string& name, HANDLE& file,
                         BY_HANDLE_FILE_INFORMATION& info) {
  const std::wstring wide_name = win32::wide(name);
  if (!is_entry_name(wide_name)) return EINVAL;
  if (const int error = open_entry(folder, wide_name, kLookAccess, 0, file)) return error;
  Error error = information(file, info);
  if (!error && (::GetFileType(file) != FILE_TYPE_DISK || is_reparse_point(info) ||
                     is_folder(info))) {
    error = kNotRegularFile;
  }
  if (error) ::CloseHandle(file);
  return error;
}

}  // namespace

Error HeldFolder::file_identity(const std::string& name, FileIdentity& identity) const {
  if (const int fault = injected_fault(FileOperation::size, path_for_seam(name))) return fault;
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  if (const Error error = open_regular_entry(handle_of(folder_), name, file, info)) return error;
  ::CloseHandle(file);
  identity = win32::identity_of(info);
  return 0;
}

// The count of 100-nanosecond steps since 1601 is kept as it is: the time is only ever
// compared with itself.
Error HeldFolder::change_time(const std::string& name, ChangeTime& time) const {
  HANDLE file;
  BY_HANDLE_FILE_INFORMATION info;
  if (const Error error = open_regular_entry(handle_of(folder_), name, file, info)) return error;
  FILE_BASIC_INFO basic;
  int error = 0;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    error = win32::errno_from(::GetLastError());
  }
  ::CloseHandle(file);
  if (error != 0) return error;
  constexpr std::int64_t kStepsPerSecond = 10'000'000;
  const std::int64_t steps = basic.ChangeTime.QuadPart;
  time = {steps / kStepsPerSecond, static_cast<std::uint32_t>(steps % kStepsPerSecond * 100)};
  return 0;
}

// The file goes when its handle closes, marked for deletion; a reparse point goes as
// itself, never what it leads to, as unlink does.
int HeldFolder::remove(const std::string& name) const {
  const std::string path = path_for_seam(name);
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  const std::wstring wide_name = win32::wide(name);
  if (!is_entry_name(wide_name)) return EINVAL;
  HANDLE file;
  const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  if (const int error =
          open_entry(handle_of(folder_), wide_name, access, FILE_NON_DIRECTORY_FILE, file)) {
    return error;
  }
  const int error = remove_opened(file);
  ::CloseHandle(file);
  if (error != 0) return error;
  report_change({FileOperation::remove, path, 0, {}});
  return 0;
}

// Windows has no call that flushes a folder's entries, nor needs one: NTFS writes
// them through its own journal. Only the seam is asked.
int HeldFolder::sync() const {
  if (const int fault = injected_fault(FileOperation::sync, path_)) return fault;
  report_change({FileOperation::sync, path_, 0, {}});
  return 0;
}

// Windows makes a folder current by its path alone. Once current, a folder cannot be
// renamed or removed, so the path is checked to lead to the held folder then, and it
// holds for as long as the folder stays current.
int HeldFolder::make_current() const {
  if (!::SetCurrentDirectoryW(win32::wide(path_).c_str())) return win32::errno_from(::GetLastError());
  return is_named_by(".") ? 0 : ENOENT;
}

bool HeldFolder::is_named_by(const std::string& path) const {
  const HANDLE handle = win32::open_for_attributes(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool named = information(handle, info) == 0 && is_folder(info) &&
                     folder_identity_of(info) == identity_;
  ::CloseHandle(handle);
  return named;
}

bool HeldFolder::was_removed() const {
  FILE_STANDARD_INFO standard;
  return ::GetFileInformationByHandleEx(handle_of(folder_), FileStandardInfo, &standard,
                                        sizeof standard) &&
         standard.DeletePending;
}

}  // namespace veldrix::dosfs

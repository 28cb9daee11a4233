// On Windows the lock is the folder's own handle and the sharing it grants. An
// exclusive holder asks to add files and shares no writing, so a second exclusive
// holder and any shared one are refused; a shared holder asks to read and shares
// reading with others like it. Listing the folder or opening the files in it asks for
// neither, and no lock ever refuses it.
#include "dosfs/lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/signals.h"
#include "dosfs/win32_calls.h"

namespace veldrix::dosfs {
namespace {

constexpr DWORD kRetryMilliseconds = 2;
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // volume serial, file index

// The handles of the folders this process holds: opening one of them again would be
// refused by our own lock.
std::vector<HANDLE>& held_folders() {
  static std::vector<HANDLE> held;
  return held;
}

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info;
}

bool is_folder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FolderId folder_id(const BY_HANDLE_FILE_INFORMATION& info) {
  const FileIdentity identity = win32::identity_of(info);
  return {identity.device, identity.inode};
}

bool held_by_this_process(const FolderId& id) {
  const std::vector<HANDLE>& held = held_folders();
  return std::any_of(held.begin(), held.end(), [&](HANDLE held_folder) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(held_folder);
    return info && folder_id(*info) == id;
  });
}

// Asked only when the folder is busy, by a look that opens it for its attributes
// alone, which no lock refuses: 0 when this process holds it already, ENOTDIR for a
// file that someone keeps open without sharing, else EWOULDBLOCK.
int busy_folder_error(const std::string& folder) {
  const HANDLE look = win32::open_for_attributes(folder);
  if (look == INVALID_HANDLE_VALUE) return EWOULDBLOCK;
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(look);
  ::CloseHandle(look);
  if (!info) return EWOULDBLOCK;
  if (!is_folder(*info)) return ENOTDIR;
  return held_by_this_process(folder_id(*info)) ? 0 : EWOULDBLOCK;
}

// A file opens as well as a folder here; it is refused as POSIX refuses it.
int not_a_folder_error(HANDLE handle) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(handle);
  if (!info) return win32::errno_from(::GetLastError());
  return is_folder(*info) ? 0 : ENOTDIR;
}

// 0 with `handle` holding the lock; EWOULDBLOCK while another handle holds it.
int try_lock(const std::wstring& folder, LockMode mode, HANDLE& handle) {
  const DWORD access =
      mode == LockMode::exclusive ? FILE_READ_DATA | FILE_WRITE_DATA : FILE_READ_DATA;
  handle = ::CreateFileW(folder.c_str(), access, kLockSharing, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : win32::errno_from(error);
}

// Tries again every few milliseconds until the lock is held, the wait ends or a stop
// event comes. GetTickCount wraps after 49 days, which the unsigned difference bears.
int wait_for_lock(const std::wstring& folder, LockMode mode, std::chrono::milliseconds wait,
                  HANDLE& handle) {
  const DWORD started = ::GetTickCount();
  for (;;) {
    const int error = try_lock(folder, mode, handle);
    if (error != EWOULDBLOCK) return error;
    if (stop_signal() != 0) return EINTR;
    if (std::chrono::milliseconds(::GetTickCount() - started) >= wait) return EWOULDBLOCK;
    ::Sleep(kRetryMilliseconds);  // the 32-bit build's win32 threads have no std::this_thread
  }
}

}  // namespace

int FolderLock::acquire(const std::string& folder, std::chrono::milliseconds wait,
                        LockMode mode) {
  if (const int fault = injected_fault(FileOperation::lock, folder)) return fault;
  if (stop_signal() != 0) return EINTR;
  const std::wstring wide_folder = win32::wide(folder);
  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = try_lock(wide_folder, mode, handle);
  if (error == EWOULDBLOCK) {
    error = busy_folder_error(folder);
    if (error == 0) return 0;  // a process never waits on itself
    if (error == EWOULDBLOCK) error = wait_for_lock(wide_folder, mode, wait, handle);
  }
  if (error == 0) error = not_a_folder_error(handle);
  if (error != 0) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return error;
  }
  folder_ = win32::file_of(handle);
  held_folders().push_back(handle);
  return 0;
}

FolderLock::~FolderLock() {
  if (folder_ == kNoFile) return;
  const HANDLE handle = win32::handle_of(folder_);
  std::vector<HANDLE>& held = held_folders();
  held.erase(std::find(held.begin(), held.end(), handle));
  ::CloseHandle(handle);  // the lock goes with the folder's handle
}

}  // namespace veldrix::dosfs

// Each folder's change notification is a handle that Windows signals once something in
// it changed; it names nothing, so a change is one of the whole folder.
#include "dosfs/watch.h"

#include <windows.h>

#include <algorithm>

#include "dosfs/fault.h"
#include "dosfs/signals.h"
#include "dosfs/win32_calls.h"

namespace veldrix::dosfs {
namespace {

using win32::handle_of;

// A file created, renamed, written or grown.
constexpr DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// How often a wait looks at the stop signals, which come on a thread of their own.
constexpr std::chrono::milliseconds kStep{200};

}  // namespace

FolderWatch::~FolderWatch() {
  for (const NativeFile watch : watches_) {
    if (watch != kNoFile) ::FindCloseChangeNotification(handle_of(watch));
  }
}

int FolderWatch::add(const std::string& path) {
  watches_.push_back(kNoFile);
  if (const int fault = injected_fault(FileOperation::watch, path)) return fault;
  const HANDLE watch = ::FindFirstChangeNotificationW(win32::wide(path).c_str(), FALSE, kChanges);
  if (watch == INVALID_HANDLE_VALUE) return win32::errno_from(::GetLastError());
  watches_.back() = win32::file_of(watch);
  return 0;
}

// The folders whose notification is signalled now, each armed again for the next; none
// with `counts`, since nothing tells what changed.
std::vector<std::size_t> FolderWatch::read_changes(const NameFilter& counts) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    if (watches_[i] == kNoFile) continue;
    if (::WaitForSingleObject(handle_of(watches_[i]), 0) != WAIT_OBJECT_0) continue;
    if (!counts) changed.push_back(i);
    ::FindNextChangeNotification(handle_of(watches_[i]));
  }
  return changed;
}

std::vector<std::size_t> FolderWatch::take_changes(const NameFilter& counts) {
  return read_changes(counts);
}

std::vector<std::size_t> FolderWatch::wait(std::chrono::milliseconds timeout) {
  std::vector<HANDLE> handles;
  for (const NativeFile watch : watches_) {
    if (watch != kNoFile && handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(handle_of(watch));
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (stop_signal() == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto step = static_cast<DWORD>(std::min(left, kStep).count());
    if (handles.empty()) {
      ::Sleep(step);
      continue;
    }
    const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, step);
    if (woke < WAIT_OBJECT_0 + handles.size()) {
      std::vector<std::size_t> changed = read_changes({});
      if (!changed.empty()) return changed;
    }
  }
  return {};
}

std::string watch_failure_text(int error) { return error_text(error); }

}  // namespace veldrix::dosfs

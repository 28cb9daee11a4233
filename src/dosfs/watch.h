// Changes in a few folders, as the system tells of them: inotify on Linux, change
// notifications on Windows. Some file systems tell nothing (network shares, some
// emulators' mounts), so whoever waits here also looks for itself every few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/files.h"

namespace veldrix::dosfs {

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the folder at `path` for files written, closed, renamed into it or touched:
  // 0, or the errno of why it cannot (the caller may still look for itself).
  int add(const std::string& path);

  // Waits until something changed in a folder watched, `timeout` has passed or a stop
  // signal came (signals.h); the indices of the folders that changed, in the order
  // added, each once. Changes the system lost count of show as a change of every folder.
  std::vector<std::size_t> wait(std::chrono::milliseconds timeout);

  // What the system told of since the last wait() or take_changes(), without waiting:
  // the folders changed, as wait() gives them. With `counts`, a change counts only where
  // a file whose name `counts` accepts was written or renamed into the folder; Windows,
  // whose notification names nothing, then counts none.
  using NameFilter = std::function<bool(std::string_view name)>;
  std::vector<std::size_t> take_changes(const NameFilter& counts = {});

 private:
  std::vector<std::size_t> read_changes(const NameFilter& counts);

  NativeFile notifier_ = kNoFile;      // Linux: the inotify descriptor
  std::vector<NativeFile> watches_;    // per folder: its watch (Windows: its handle)
};

// Why the system cannot watch a folder, for add()'s error: on Linux, where a limit of
// inotify's is the usual reason, that limit by the setting that raises it.
std::string watch_failure_text(int error);

}  // namespace veldrix::dosfs

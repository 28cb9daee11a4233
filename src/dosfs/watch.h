// Changes in a few folders, as the system tells of them: inotify on Linux, change
// notifications on Windows. Some file systems tell nothing (network shares, some
// emulators' mounts), so whoever waits here also looks for itself every few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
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

 private:
  std::vector<std::size_t> read_changes();

  NativeFile notifier_ = kNoFile;      // Linux: the inotify descriptor
  std::vector<NativeFile> watches_;    // per folder: its watch (Windows: its handle)
};

}  // namespace veldrix::dosfs

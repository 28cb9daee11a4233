#include "dosfs/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "dosfs/fault.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {
namespace {

// A file written and closed (the door's flag, a queue file DOSBox lets go of),
// renamed into the folder or touched; the folder itself moved or removed.
constexpr std::uint32_t kChanges =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// Of those, a file of the folder written and closed or renamed into it: what a filter
// of take_changes() may count.
constexpr std::uint32_t kFileArrived = IN_CLOSE_WRITE | IN_MOVED_TO;
// How often a wait looks at the stop signals: poll() cannot be told to wake for them
// without a race, so it sleeps in short steps.
constexpr std::chrono::milliseconds kStep{200};

int fd(NativeFile file) { return static_cast<int>(file); }

}  // namespace

FolderWatch::~FolderWatch() {
  if (notifier_ != kNoFile) ::close(fd(notifier_));
}

int FolderWatch::add(const std::string& path) {
  watches_.push_back(kNoFile);
  if (const int fault = injected_fault(FileOperation::watch, path)) return fault;
  if (notifier_ == kNoFile) {
    const int opened = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opened < 0) return errno;
    notifier_ = opened;
  }
  const int watch = ::inotify_add_watch(fd(notifier_), path.c_str(), kChanges | IN_ONLYDIR);
  if (watch < 0) return errno;
  watches_.back() = watch;
  return 0;
}

std::vector<std::size_t> FolderWatch::read_changes(const NameFilter& counts) {
  std::vector<std::size_t> changed;
  const auto note = [&changed](std::size_t folder) {
    if (std::find(changed.begin(), changed.end(), folder) == changed.end()) changed.push_back(folder);
  };
  alignas(inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t got = ::read(fd(notifier_), buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = buffer.data() + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (counts && ((event.mask & kFileArrived) == 0 || event.len == 0 ||
                     !counts(std::string_view(name, ::strnlen(name, event.len))))) {
        continue;
      }
      if (event.mask & IN_Q_OVERFLOW) {
        for (std::size_t i = 0; i < watches_.size(); ++i) note(i);
        continue;
      }
      const auto watch = std::find(watches_.begin(), watches_.end(), NativeFile{event.wd});
      if (watch != watches_.end()) note(static_cast<std::size_t>(watch - watches_.begin()));
    }
  }
  return changed;
}

std::vector<std::size_t> FolderWatch::take_changes(const NameFilter& counts) {
  if (notifier_ == kNoFile) return {};
  return read_changes(counts);
}

std::vector<std::size_t> FolderWatch::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (stop_signal() == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto step = std::min(left, kStep);
    if (notifier_ == kNoFile) {
      ::poll(nullptr, 0, static_cast<int>(step.count()));
      continue;
    }
    pollfd ready{fd(notifier_), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(step.count())) > 0) {
      std::vector<std::size_t> changed = read_changes({});
      if (!changed.empty()) return changed;
    }
  }
  return {};
}

std::string watch_failure_text(int error) {
  if (error == ENOSPC) {
    return "the system's limit of inotify watches is reached (fs.inotify.max_user_watches)";
  }
  if (error == EMFILE) {
    return "the system's limit of inotify instances, or of open files, is reached "
           "(fs.inotify.max_user_instances, ulimit -n)";
  }
  return error_text(error);
}

}  // namespace veldrix::dosfs

#include "run/watch.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "dosfs/watch.h"
#include "run/flag.h"
#include "run/preflight.h"

namespace veldrix::run {
namespace {

using Moment = std::chrono::steady_clock::time_point;

// How often each folder is looked at without a notice from the system.
constexpr std::chrono::seconds kLookEvery{3};
// How long a flag that a run left in place waits for another try, short of a change.
constexpr std::chrono::minutes kTryAgainAfter{1};

struct WatchedFolder {
  std::string path;  // absolute
  // The flag as the last run left it; none when it removed it (or none was there).
  std::optional<dosfs::FileIdentity> flag_left;
  bool changed_since_run = false;
  Moment last_run{};
};

void print_line(const std::string& line) { std::fprintf(stderr, "veldrix: %s\n", line.c_str()); }

// The door's flag in `folder` now, if it holds one.
std::optional<dosfs::FileIdentity> flag_in(const std::string& folder) {
  if (dosfs::change_folder(folder) != 0) return std::nullopt;
  dosfs::HeldFolder door;
  if (door.open_current() != 0) return std::nullopt;
  dosfs::PathResolver resolver(/*warnings=*/nullptr);
  DoorFlag flag;
  if (find_flag(resolver, door, flag) != 0) return std::nullopt;
  return flag.identity;
}

// Whether the flag now in the folder calls for a run: a flag the last run did not
// leave, or one it left that the folder changed around since, or that waited long
// enough.
bool due(const WatchedFolder& folder, const dosfs::FileIdentity& flag) {
  if (folder.flag_left != flag) return true;
  return folder.changed_since_run || dosfs::steady_now() - folder.last_run >= kTryAgainAfter;
}

// One flagged run in `folder`, writing to the watch's `log`: its exit status.
int run_there(WatchedFolder& folder, const RunOptions& options, dosfs::LogFile& log) {
  int status = 0;
  if (const int error = dosfs::run_in_folder(
          folder.path, [&options, &log] { return run_veldrix(options, log); }, status)) {
    print_line(folder.path + ": cannot run there: " + dosfs::error_text(error));
    status = kExitPostFailed;
  }
  folder.last_run = dosfs::steady_now();
  folder.changed_since_run = false;
  folder.flag_left = flag_in(folder.path);
  return status;
}

// Runs in every folder that is due; a stop signal ends the watch with the run's status.
std::optional<int> run_where_due(std::vector<WatchedFolder>& folders, const RunOptions& options,
                                 dosfs::LogFile& log) {
  for (WatchedFolder& folder : folders) {
    const std::optional<dosfs::FileIdentity> flag = flag_in(folder.path);
    if (!flag) {
      folder.flag_left.reset();
      continue;
    }
    if (!due(folder, *flag)) continue;
    const int status = run_there(folder, options, log);
    if (dosfs::stop_signal() != 0) return status;
  }
  return std::nullopt;
}

}  // namespace

int run_watch(const std::vector<std::string>& paths, RunOptions options) {
  dosfs::install_stop_signals();
  options.flagged = true;
  options.name_folder = true;
  // Opened here, once, by the user that started the watch: a relative path is taken
  // where veldrix started, and no run, in its folder and perhaps as its owner, opens it.
  dosfs::LogFile log;
  if (const int status = open_log(options, log)) return status;
  std::vector<WatchedFolder> folders;
  dosfs::FolderWatch watch;
  for (const std::string& path : paths.empty() ? std::vector<std::string>{"."} : paths) {
    std::string absolute;
    if (const int error = dosfs::absolute_folder(path, absolute)) {
      print_line("cannot watch " + path + ": " + dosfs::error_text(error));
      return kExitConfiguration;
    }
    if (const int error = watch.add(absolute)) {
      print_line("cannot have " + absolute + " watched: " + dosfs::error_text(error) +
                 "; looking at it every few seconds");
    }
    folders.push_back({absolute, std::nullopt, false, {}});
  }
  for (;;) {
    if (const std::optional<int> status = run_where_due(folders, options, log)) return *status;
    for (const std::size_t changed : watch.wait(kLookEvery)) {
      folders[changed].changed_since_run = true;
    }
    if (dosfs::stop_signal() != 0) return kExitDone;
  }
}

}  // namespace veldrix::run

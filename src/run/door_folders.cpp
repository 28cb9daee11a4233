#include "run/door_folders.h"

#include <algorithm>
#include <cstdio>

#include "common/formatted.h"
#include "common/posting.h"
#include "dosfs/files.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"

namespace veldrix::run {
namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "veldrix: %s\n", on_one_line(line).c_str());
}

// The exit status of the run in the folder at the absolute `path`.
int run_there(const std::string& path, const RunOptions& options, dosfs::LogFile& log) {
  int status = kExitDone;
  if (const int error = dosfs::run_in_folder(
          path, [&options, &log] { return run_veldrix(options, log); }, status)) {
    say(formatted("%s: cannot run there: %s", path.c_str(), dosfs::error_text(error).c_str()));
    return kExitPostFailed;
  }
  return status;
}

}  // namespace

int run_in_door_folders(const std::vector<std::string>& folders, const RunOptions& options) {
  if (folders.empty()) return run_veldrix(options);
  // Before the first run: a stop between two runs, or in a run that root's child
  // process does, ends this one too.
  dosfs::install_stop_signals();
  RunOptions each = options;
  each.name_folder = true;
  // Here, by the user that started veldrix, before any run changes folder or user.
  dosfs::LogFile log;
  if (const int status = open_log(each, log)) return status;
  // Each made absolute before the first run changes folder, so that a relative one is
  // taken where veldrix started.
  std::vector<std::string> paths(folders.size());
  std::vector<int> errors(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    errors[i] = dosfs::absolute_folder(folders[i], paths[i]);
  }
  int worst = kExitDone;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (dosfs::stop_signal() != 0) return kExitSignalled + dosfs::stop_signal();
    if (errors[i] != 0) {
      say(formatted("cannot run in %s: %s", folders[i].c_str(), dosfs::error_text(errors[i]).c_str()));
      worst = std::max(worst, kExitConfiguration);
      continue;
    }
    const int status = run_there(paths[i], each, log);
    if (status >= kExitSignalled) return status;
    worst = std::max(worst, status);
  }
  return worst;
}

}  // namespace veldrix::run

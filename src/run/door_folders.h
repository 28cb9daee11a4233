// veldrix FOLDER...: a plain or --flagged run in each door folder named, in turn, as if
// veldrix had been started there: its own lock, settings and queue, and in a run
// started by root its own owner (in a child process, dosfs/privileges.h). So one
// crontab line serves every door: `veldrix --flagged /srv/doors/*`. Every line a run
// says names its folder first; a folder that posts or finds nothing says nothing.
// The log is opened once, where veldrix started, and each run writes its own line.
// The DOS program ignores the arguments, as it always has, so that a door's batch
// file that passes some keeps working (door_folders-dos.cpp).
#pragma once

#include <string>
#include <vector>

#include "run/driver.h"

namespace veldrix::run {

// The worst exit status of the runs (common/posting.h): 2, a folder that cannot be
// run in or whose run did not start, above 1, a run that failed, above 0. A stop
// signal ends it at once, with that run's 128 + N, leaving the folders after it
// unrun. No folders: one run in the current folder.
int run_in_door_folders(const std::vector<std::string>& folders, const RunOptions& options);

}  // namespace veldrix::run

// veldrix --watch: runs until stopped, and whenever a door folder holds the door's flag
// VELDRIX.RUN it does there what a --flagged run does, in that folder as the current
// one, with the same locks, recovery and exit statuses per run. It learns of a new flag
// from the system's change notices at once, and looks for itself every few seconds,
// for file systems that send none. A flag that a run left in place (it failed, or a
// file of the flag's door session was still being written) is tried again at the
// folder's next change or after a minute, never in a loop. Each run says in one line
// on stderr what it posted, or why not.
#pragma once

#include <string>
#include <vector>

#include "run/driver.h"

namespace veldrix::run {

// 0 once stopped by a signal while waiting; 128 + N when signal N stopped a run (that
// run stopped as any run does); 2 when a folder cannot be watched at the start.
int run_watch(const std::vector<std::string>& folders, RunOptions options);

}  // namespace veldrix::run

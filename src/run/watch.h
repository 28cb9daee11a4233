// veldrix --watch: runs until stopped, and whenever a door folder holds the door's flag
// VELDRIX.RUN it does there what a --flagged run does, in that folder as the current
// one, with the same recovery and exit statuses per run; a folder lock that another run
// holds fails the run at once instead of holding up the other folders. It learns of a
// new flag from the system's change notices at once, and looks for itself every few
// seconds, for file systems that send none (a folder of a great many files it lists
// only after a change, or once a minute). Each folder is opened once, at the start, and
// known by that alone: a path that later leads elsewhere is said once and not
// followed. A run that failed is tried again after a pause that doubles from 1 s to 10
// minutes, or at once when another program changes the folder; what a run writes
// itself starts no run. A flag left in place by a run that did not fail (a file of the
// flag's door session was still being written) is tried again at the folder's next
// change or after a minute, which a line says. At the start a line names each folder and
// says whether the system tells of its changes or it is only looked at. Each run says in
// one line on stderr what it posted, or why not, a failure's line ending with when it is
// tried again.
#pragma once

#include <string>
#include <vector>

#include "run/driver.h"

namespace veldrix::run {

// 0 once stopped by a signal while waiting; 128 + N when signal N stopped a run (that
// run stopped as any run does); 2 when a folder cannot be watched at the start.
int run_watch(const std::vector<std::string>& folders, RunOptions options);

}  // namespace veldrix::run

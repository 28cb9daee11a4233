// The whole run, in the current directory: settings, host look-ups, then SDMSG.1,
// SDMSG.2, ... up to SDMSG.998, posted in order until the first that does not exist.
// The run holds a lock on the current folder throughout, so a second run there waits
// for it and then finds only what is left. SIGINT, SIGTERM and SIGHUP stop the run
// between messages: the message being posted is finished first.
#pragma once

namespace veldrix::run {

inline constexpr int kExitDone = 0;         // every outcome of a normal run
inline constexpr int kExitPostFailed = 1;   // a message could not be posted or a lock taken
inline constexpr int kExitSignalled = 128;  // plus the number of the stop signal

// What the sysop asked to see. Without either the run prints nothing.
struct RunOptions {
  bool verbose = false;  // the settings, the resolved paths and each post, on stderr
  bool dry_run = false;  // the same lines, but nothing is written or removed
};

int run_veldrix(const RunOptions& options = {});

}  // namespace veldrix::run

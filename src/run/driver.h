// The whole run, in the current directory: settings, host look-ups, then SDMSG.1,
// SDMSG.2, ... up to SDMSG.998, posted in order until the first that does not exist.
#pragma once

namespace veldrix::run {

inline constexpr int kExitDone = 0;        // every outcome of a normal run
inline constexpr int kExitPostFailed = 1;  // a message could not be posted

int run_veldrix();

}  // namespace veldrix::run

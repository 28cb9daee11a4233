// What a veldrix run and a notice posted by `veldrix-base post` share as programs: the
// exit statuses they end with, and how long each waits for the door folder's lock.
#pragma once

#include <chrono>

namespace veldrix {

inline constexpr int kExitDone = 0;         // every outcome of a normal run
inline constexpr int kExitPostFailed = 1;   // nothing was posted, or a posted file stayed
inline constexpr int kExitConfiguration = 2;  // a usage error, or a configuration refused
inline constexpr int kExitSignalled = 128;  // plus the number of the stop signal

// How long a run waits for another run in the same door folder to finish.
inline constexpr std::chrono::seconds kFolderLockWait{60};

}  // namespace veldrix

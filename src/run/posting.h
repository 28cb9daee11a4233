// What a veldrix run and a notice posted by `veldrix-base post` do alike once they
// know the conference: the host's files read into the settings, the wait for the door
// folder's lock, and each step of the base's transaction (msgbase/transaction.h) told
// on standard error and turned into the run's exit status (run/driver.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "msgbase/transaction.h"

namespace veldrix::run {

// How long a run waits for another run in the same door folder to finish.
inline constexpr std::chrono::seconds kFolderLockWait{60};

// Reads SFNODE.DAT and SFMCONF.DAT where `settings.host_directory` says, for the
// message directory and the conference's flag and short name; a file that is not
// there leaves its part as it was. The line that ends the run (without the program's
// name) when one exists but cannot be read.
std::optional<std::string> read_host_files(dosfs::PathResolver& resolver, RunSettings& settings);

// Prints the outcome's lines on standard error, each after "`program`: "; the exit
// status when the outcome ends the run, none when it goes on.
std::optional<int> step_ending(const msgbase::StepOutcome& outcome, std::string_view program);

}  // namespace veldrix::run

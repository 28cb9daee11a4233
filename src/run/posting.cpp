#include "run/posting.h"

#include <cerrno>
#include <cstdio>

#include "common/formatted.h"
#include "config/host_lookup.h"
#include "dosfs/files.h"
#include "dosfs/signals.h"
#include "run/driver.h"

namespace veldrix::run {

std::optional<std::string> read_host_files(dosfs::PathResolver& resolver, RunSettings& settings) {
  for (const config::HostFileRead& read : {config::lookup_message_directory(resolver, settings),
                                           config::lookup_conference(resolver, settings)}) {
    if (read.error != 0 && read.error != ENOENT) {
      return formatted("cannot read %s: %s", read.path.c_str(), dosfs::error_text(read.error).c_str());
    }
  }
  return std::nullopt;
}

std::optional<int> step_ending(const msgbase::StepOutcome& outcome, std::string_view program) {
  for (const std::string& line : outcome.lines) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), line.c_str());
  }
  if (outcome.kind == msgbase::StepOutcome::Kind::failed) return kExitPostFailed;
  if (outcome.kind == msgbase::StepOutcome::Kind::stopped) return kExitSignalled + dosfs::stop_signal();
  return std::nullopt;
}

}  // namespace veldrix::run

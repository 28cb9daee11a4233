// A door's batch file may pass arguments to VELDRIX.EXE, which it always ignored: the
// DOS program runs in the current folder alone.
#include "run/door_folders.h"

namespace veldrix::run {

int run_in_door_folders(const std::vector<std::string>&, const RunOptions& options) {
  return run_veldrix(options);
}

}  // namespace veldrix::run

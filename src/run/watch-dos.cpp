// The DOS program has no --watch: DOS runs one program at a time, so the door's batch
// file runs VELDRIX.EXE on the line after the door, and nothing waits beside it.
#include <cstdio>

#include "common/posting.h"

#include "run/watch.h"

namespace veldrix::run {

int run_watch(const std::vector<std::string>&, RunOptions) {
  std::fputs("veldrix: --watch is not available on DOS: run VELDRIX.EXE from the door's batch file\n", stderr);
  return kExitConfiguration;
}

}  // namespace veldrix::run

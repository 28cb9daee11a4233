// veldrix with the fault seam reachable from its arguments, for the tests that run it
// as a program of its own; the shipped veldrix has no such way in. The file operations
// of the seam are counted from 1 over the whole run.
//   veldrix_fault_runner fail K       operation K fails with ENOSPC
//   veldrix_fault_runner fail-from K  operation K and every later one fail with ENOSPC
//   veldrix_fault_runner pause K      before operation K, creates PAUSED in the current
//                                     folder and waits (at most 10 s) for a stop signal
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dosfs/fault.h"
#include "dosfs/signals.h"
#include "run/driver.h"

namespace {

using veldrix::dosfs::FileOperation;

constexpr std::chrono::seconds kLongestPause{10};

void pause_for_stop_signal() {
  if (std::FILE* marker = std::fopen("PAUSED", "w")) std::fclose(marker);
  const auto deadline = std::chrono::steady_clock::now() + kLongestPause;
  while (veldrix::dosfs::stop_signal() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: veldrix_fault_runner fail|fail-from|pause K\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const int chosen = std::atoi(argv[2]);
  int count = 0;
  veldrix::dosfs::set_fault_hook([=](FileOperation, const std::string&) mutable {
    ++count;
    if (mode == "pause" && count == chosen) pause_for_stop_signal();
    if ((mode == "fail" && count == chosen) || (mode == "fail-from" && count >= chosen)) {
      return ENOSPC;
    }
    return 0;
  });
  return veldrix::run::run_veldrix();
}

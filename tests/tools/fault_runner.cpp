// veldrix with the fault seam reachable from its arguments, for the tests that run it
// as a program of its own; the shipped veldrix has no such way in. A fault is
// addressed by the operation, the file's name (its last component, or * for any) and
// the n-th time that operation meets that name, counted from 1 over the whole run.
//   veldrix_fault_runner fail OP NAME N [ERRNO] [--] [veldrix options]
//       that operation fails with ERRNO (a number, or ENOSPC by default)
//   veldrix_fault_runner fail-from OP NAME N [ERRNO] ...
//       that one and every later match fail
//   veldrix_fault_runner pause OP NAME N ...
//       before it, creates PAUSED in the current folder and waits (at most 10 s) for
//       a stop signal or for PAUSED to be removed, then lets the operation go on
//   veldrix_fault_runner kill K ...
//       the run is killed (SIGKILL; TerminateProcess on Windows) before its K-th
//       operation of any kind
//   veldrix_fault_runner count FILE ...
//       writes to FILE how many operations the run made
// OP is open, read, size, write, sync, truncate, remove, lock, or * for any.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "dosfs/fault.h"
#include "dosfs/signals.h"
#include "dosfs/standard_streams.h"
#include "end_at_once.h"
#include "run/driver.h"

namespace {

using veldrix::dosfs::FileOperation;

constexpr std::chrono::seconds kLongestPause{10};

void pause_for_stop_signal() {
  if (std::FILE* marker = std::fopen("PAUSED", "w")) std::fclose(marker);
  const auto deadline = std::chrono::steady_clock::now() + kLongestPause;
  while (veldrix::dosfs::stop_signal() == 0 && std::chrono::steady_clock::now() < deadline &&
         ::access("PAUSED", F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Target {
  std::string operation;  // or "*"
  std::string name;       // or "*"
  int nth = 0;
};

bool matches_name(const std::string& wanted, const std::string& path) {
  return wanted == "*" || std::filesystem::path(path).filename().string() == wanted;
}

int usage() {
  std::fputs("usage: veldrix_fault_runner fail|fail-from|pause OP NAME N [ERRNO] | kill K | "
             "count FILE  [--] [--verbose] [--dry-run]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  veldrix::dosfs::use_binary_standard_streams();  // as veldrix's own main does
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  int next = 2;
  Target target;
  int error = ENOSPC;
  int kill_at = 0;
  std::string count_file;
  if (mode == "fail" || mode == "fail-from" || mode == "pause") {
    if (argc < 5) return usage();
    target = {argv[2], argv[3], std::atoi(argv[4])};
    next = 5;
    if (mode != "pause" && next < argc && argv[next][0] != '-') error = std::atoi(argv[next++]);
  } else if (mode == "kill") {
    kill_at = std::atoi(argv[next++]);
  } else if (mode == "count") {
    count_file = argv[next++];
  } else {
    return usage();
  }
  veldrix::run::RunOptions options;
  for (; next < argc; ++next) {
    options.verbose = options.verbose || std::strcmp(argv[next], "--verbose") == 0;
    options.dry_run = options.dry_run || std::strcmp(argv[next], "--dry-run") == 0;
  }

  int operations = 0;
  int matches = 0;
  veldrix::dosfs::set_fault_hook([&](FileOperation operation, const std::string& path) {
    if (++operations == kill_at) veldrix::testing::end_at_once();
    const bool operation_matches =
        target.operation == "*" || target.operation == veldrix::dosfs::operation_name(operation);
    if (target.nth == 0 || !operation_matches || !matches_name(target.name, path)) return 0;
    ++matches;
    if (mode == "pause" && matches == target.nth) pause_for_stop_signal();
    if ((mode == "fail" && matches == target.nth) || (mode == "fail-from" && matches >= target.nth)) {
      return error;
    }
    return 0;
  });
  const int status = veldrix::run::run_veldrix(options);
  if (!count_file.empty()) {
    if (std::FILE* out = std::fopen(count_file.c_str(), "w")) {
      std::fprintf(out, "%d\n", operations);
      std::fclose(out);
    }
  }
  return status;
}

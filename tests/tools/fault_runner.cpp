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
//   veldrix_fault_runner hold OP NAME N ...
//       the same, but a stop signal does not end the wait, as it does not end a slow
//       read: only PAUSED removed does
//   veldrix_fault_runner kill K ...
//       the run is killed (SIGKILL; TerminateProcess on Windows) before its K-th
//       operation of any kind
//   veldrix_fault_runner kill-at OP NAME N ...
//       the run is killed so before that operation
//   veldrix_fault_runner count FILE ...
//       writes to FILE how many operations the run made
//   veldrix_fault_runner journal FILE [one of the above] ...
//       writes to FILE each change the run makes, as the platform layer tells it, one
//       line each: the operation, the offset, the bytes in hex (- for none) and the
//       absolute path; with a fault as above, or none
// OP is open, read, size, write, sync, truncate, remove, lock, watch, or * for any.
// Of veldrix's options it takes --verbose, --dry-run, --flagged, --log=FILE and --watch,
// which makes the arguments that follow and start with no "-" the folders watched; and
// --memory-room=BYTES, which has the run act as if no more memory than that were free
// (1: the queue is posted in parts of one message, as a DOS program short of memory
// posts it); and --identity-by-path, which has the run tell files and folders apart as
// on a file system whose inode numbers do not survive a mount (FAT on Linux), so that
// a test can renumber them between two runs as a remount does.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "dosfs/fault.h"
#include "dosfs/memory.h"
#include "dosfs/signals.h"
#include "dosfs/standard_streams.h"
#include "end_at_once.h"
#include "run/driver.h"
#include "run/watch.h"

namespace {

using veldrix::dosfs::FileOperation;

constexpr std::chrono::seconds kLongestPause{10};

void pause_for_stop_signal(bool until_removed = false) {
  if (std::FILE* marker = std::fopen("PAUSED", "w")) std::fclose(marker);
  const auto deadline = std::chrono::steady_clock::now() + kLongestPause;
  while ((until_removed || veldrix::dosfs::stop_signal() == 0) &&
         std::chrono::steady_clock::now() < deadline && ::access("PAUSED", F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Said, so that a test whose stop never arrived tells it rather than a run that
  // simply went on.
  if (veldrix::dosfs::stop_signal() == 0 && ::access("PAUSED", F_OK) == 0) {
    std::fputs("veldrix_fault_runner: paused 10 s without a stop signal\n", stderr);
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
  std::fputs("usage: veldrix_fault_runner [journal FILE] fail|fail-from|pause|hold|kill-at OP NAME N "
             "[ERRNO] | kill K | count FILE  [--] [--verbose] [--dry-run] [--flagged] "
             "[--identity-by-path]\n", stderr);
  return 2;
}

// The path as one absolute name without a trailing separator, so that the journal's
// reader can tell a folder's sync from a file's by the name alone.
std::string absolute_path(const std::string& path) {
  std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
  return absolute.string();
}

void journal_change(std::FILE* journal, const veldrix::dosfs::FileChange& change) {
  std::fprintf(journal, "%s %llu ", veldrix::dosfs::operation_name(change.operation),
               static_cast<unsigned long long>(change.offset));
  for (const std::uint8_t byte : change.bytes) std::fprintf(journal, "%02x", byte);
  std::fprintf(journal, "%s %s\n", change.bytes.empty() ? "-" : "",
               absolute_path(change.path).c_str());
  std::fflush(journal);  // a run that a fault ends early has told everything it did
}

}  // namespace

int main(int argc, char** argv) {
  veldrix::dosfs::use_binary_standard_streams();  // as veldrix's own main does
  if (argc < 3) return usage();
  int next = 1;
  std::FILE* journal = nullptr;
  if (std::strcmp(argv[next], "journal") == 0) {
    journal = std::fopen(argv[next + 1], "wb");
    if (journal == nullptr) return usage();
    veldrix::dosfs::set_change_hook(
        [journal](const veldrix::dosfs::FileChange& change) { journal_change(journal, change); });
    next += 2;
  }
  const std::string mode = next < argc && argv[next][0] != '-' ? argv[next++] : "";
  Target target;
  int error = ENOSPC;
  int kill_at = 0;
  std::string count_file;
  if (mode == "fail" || mode == "fail-from" || mode == "pause" || mode == "hold" ||
      mode == "kill-at") {
    if (argc < next + 3) return usage();
    target = {argv[next], argv[next + 1], std::atoi(argv[next + 2])};
    next += 3;
    const bool errno_given = next < argc && argv[next][0] != '-';
    if (mode.starts_with("fail") && errno_given) error = std::atoi(argv[next++]);
  } else if (mode == "kill" && next < argc) {
    kill_at = std::atoi(argv[next++]);
  } else if (mode == "count" && next < argc) {
    count_file = argv[next++];
  } else if (!mode.empty() || journal == nullptr) {
    return usage();
  }
  veldrix::run::RunOptions options;
  bool watch = false;
  std::vector<std::string> folders;
  for (; next < argc; ++next) {
    options.verbose = options.verbose || std::strcmp(argv[next], "--verbose") == 0;
    options.dry_run = options.dry_run || std::strcmp(argv[next], "--dry-run") == 0;
    options.flagged = options.flagged || std::strcmp(argv[next], "--flagged") == 0;
    watch = watch || std::strcmp(argv[next], "--watch") == 0;
    constexpr std::string_view kLog = "--log=";
    if (std::string_view(argv[next]).starts_with(kLog)) options.log_path = argv[next] + kLog.size();
    constexpr std::string_view kMemoryRoom = "--memory-room=";
    if (std::string_view(argv[next]).starts_with(kMemoryRoom)) {
      veldrix::dosfs::limit_memory_room_for_tests(
          static_cast<std::size_t>(std::atoll(argv[next] + kMemoryRoom.size())));
    }
    if (std::strcmp(argv[next], "--identity-by-path") == 0) {
      veldrix::dosfs::identify_by_path_for_tests(true);
    }
    if (argv[next][0] != '-') folders.push_back(argv[next]);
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
    if (mode == "hold" && matches == target.nth) pause_for_stop_signal(/*until_removed=*/true);
    if (mode == "kill-at" && matches == target.nth) veldrix::testing::end_at_once();
    if ((mode == "fail" && matches == target.nth) || (mode == "fail-from" && matches >= target.nth)) {
      return error;
    }
    return 0;
  });
  const int status = watch ? veldrix::run::run_watch(folders, options)
                           : veldrix::run::run_veldrix(options);
  if (journal != nullptr) std::fclose(journal);
  if (!count_file.empty()) {
    if (std::FILE* out = std::fopen(count_file.c_str(), "w")) {
      std::fprintf(out, "%d\n", operations);
      std::fclose(out);
    }
  }
  return status;
}

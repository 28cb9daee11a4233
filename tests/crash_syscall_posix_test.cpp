// A run killed at each system call it makes, through strace, where strace can trace:
// right after the kill every indexed message is whole, and the next run leaves the
// base exactly as an uninterrupted run would have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "crash_support.h"
#include "strace_support.h"

namespace veldrix::testing {
namespace {

// The run's system calls by name, and how many times it makes each.
std::map<std::string, int> system_calls(const CrashBoard& board) {
  const std::filesystem::path log = board.root() / "trace";
  const ProgramResult traced = run_traced(board, {"-o", log.string()}, VELDRIX_BINARY);
  EXPECT_EQ(traced.exit_status, 0) << traced.err;
  std::map<std::string, int> calls;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    // "PID name(arguments) = result"; the lines of signals and exits have no call.
    std::size_t at = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', at);
    if (at == std::string::npos || open == std::string::npos) continue;
    const std::string name = line.substr(at, open - at);
    if (!name.empty() && std::all_of(name.begin(), name.end(),
                                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })) {
      ++calls[name];
    }
  }
  // The execve that starts the program is strace's own, made before it can stop the
  // program at a call; the run has not begun.
  if (--calls["execve"] == 0) calls.erase("execve");
  return calls;
}

// The system calls split into families, so that each test stays well within its time
// even under the sanitizers, whose runtime adds some three hundred calls, most of them
// mappings; the last family takes every call that the others do not name.
struct CallFamily {
  const char* name;
  std::set<std::string> calls;
};
const CallFamily kCallFamilies[] = {
    {"Changes", {"write", "pwrite64", "writev", "pwritev", "fdatasync", "fsync", "ftruncate",
                 "unlink", "unlinkat", "rename", "renameat", "renameat2", "fchmod", "flock"}},
    {"Opens", {"open", "openat", "close", "getdents64", "getcwd"}},
    {"Looks", {"read", "pread64", "newfstatat", "fstat", "stat", "lstat", "statx", "lseek",
               "access", "faccessat", "faccessat2", "readlink", "readlinkat"}},
    {"Memory", {"mmap", "munmap", "mremap", "mprotect", "madvise", "brk"}},
    {"Other", {}},
};

void PrintTo(const CallFamily& family, std::ostream* out) { *out << family.name; }

bool in_family(const CallFamily& family, const std::string& call) {
  if (!family.calls.empty()) return family.calls.contains(call);
  return std::none_of(std::begin(kCallFamilies), std::end(kCallFamilies),
                      [&](const CallFamily& other) { return other.calls.contains(call); });
}

class KilledAtEachSystemCall
    : public ::testing::TestWithParam<std::tuple<BaseCase, CallFamily>> {};

TEST_P(KilledAtEachSystemCall, LeavesWholeMessagesAndTheNextRunFinishesIt) {
  if (const std::optional<std::string> reason = why_strace_cannot_trace()) GTEST_SKIP() << *reason;
  const auto& [base_case, family] = GetParam();
  const BaseBytes earlier = base_with_messages(base_case.earlier_messages);
  const BaseBytes uninterrupted = uninterrupted_run(earlier);
  const std::map<std::string, int> calls = system_calls(CrashBoard(earlier));
  ASSERT_FALSE(calls.empty());
  Tally tally;
  int unreached = 0;
  for (const auto& [call, count] : calls) {
    if (!in_family(family, call)) continue;
    for (int k = 1; k <= count && tally.failed < kMostFailedPoints; ++k) {
      SCOPED_TRACE("killed at " + call + " call " + std::to_string(k) + " of " +
                   std::to_string(count));
      const CrashBoard board(earlier);
      const ProgramResult killed = run_traced(
          board,
          {"-o", "/dev/null", "-e", "trace=" + call, "-e",
           "inject=" + call + ":signal=KILL:when=" + std::to_string(k)},
          VELDRIX_BINARY);
      // A sanitizer's runtime makes some calls as its own memory and threads need, so a
      // run may end before the call counted in another; it must have ended whole.
      if (kSanitizedBuild && killed.exit_status == 0) {
        ++unreached;
      } else {
        ASSERT_EQ(killed.exit_status, kKilled) << killed.err;
      }
      check_after_kill(board, uninterrupted, tally);
    }
  }
  tally.report(std::string(base_case.name) + "_" + family.name);
  EXPECT_EQ(tally.failed, 0) << tally.summary();
  EXPECT_LT(unreached, tally.points / 2) << "of " << tally.points << " kill points";
}

INSTANTIATE_TEST_SUITE_P(
    Crash, KilledAtEachSystemCall,
    ::testing::Combine(::testing::ValuesIn(kBaseCases), ::testing::ValuesIn(kCallFamilies)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace veldrix::testing

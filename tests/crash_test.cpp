// A run killed anywhere: right after the kill, whoever walks the index finds every
// indexed message whole; the next run then leaves the base exactly as an uninterrupted
// run would have, with every queued message posted once and its file removed. The run
// is killed before each of its seam operations in turn, and, where strace can trace,
// at each system call it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <tuple>

#include "common/little_endian.h"
#include "crash_support.h"
#include "msgbase/records.h"

namespace veldrix::testing {
namespace {


using msgbase::kHeaderSize;
using msgbase::kIndexSize;

constexpr int kKilled = 128 + 9;

// "MM-DD-YYYY HH:MM" after the header's length byte: the only bytes of the base that
// the clock decides (the index record holds the names' hashes and the numbers).
constexpr std::size_t kStampLength = 16;

Bytes without_stamps(Bytes ptr) {
  for (std::size_t at = 0; at + kHeaderSize <= ptr.size(); at += kHeaderSize) {
    std::fill_n(ptr.begin() + static_cast<std::ptrdiff_t>(at + msgbase::header::kDateTime + 1),
                kStampLength, 0);
  }
  return ptr;
}

// Each whole index record whose header is missing, or whose text blocks and zero block
// do not all lie within .DAT.
std::vector<std::string> broken_indexed_messages(const BaseBytes& base) {
  std::vector<std::string> broken;
  for (std::size_t i = 0; i < base.idx.size() / kIndexSize; ++i) {
    const std::string message = "message " + std::to_string(i + 1) + ": ";
    if ((i + 1) * kHeaderSize > base.ptr.size()) {
      broken.push_back(message + "indexed, but .PTR holds no header for it");
      continue;
    }
    const auto header = std::span(base.ptr).subspan(i * kHeaderSize).first<kHeaderSize>();
    const std::size_t first = get_u16(header, msgbase::header::kFirstBlock);
    const std::size_t count = get_u16(header, msgbase::header::kBlockCount);
    if ((first + count + 1) * kBlockSize > base.dat.size()) {
      broken.push_back(message + "blocks " + std::to_string(first) + " to " +
                       std::to_string(first + count) + " are not all in .DAT of " +
                       std::to_string(base.dat.size()) + " bytes");
    }
  }
  return broken;
}

// What the kill points found, for the summary.
struct Tally {
  int points = 0;
  int failed = 0;
  std::map<std::string, int> records;  // the intent record's state right after each kill

  std::string summary() const {
    std::string text = std::to_string(points) + " kill points, " + std::to_string(failed) +
                       " failed; the intent record after the kill:";
    for (const auto& [state, count] : records) text += " " + state + " " + std::to_string(count);
    return text;
  }
  void report(const std::string& name) const {
    ::testing::Test::RecordProperty(name + "_kill_points", points);
    ::testing::Test::RecordProperty(name + "_failed_kill_points", failed);
    std::printf("[ kills    ] %s: %s\n", name.c_str(), summary().c_str());
  }
};

std::string record_state_name(std::optional<std::uint8_t> state) {
  if (!state) return "none";
  static const char* const names[] = {"clear", "pending", "committed"};
  return *state < 3 ? names[*state] : "state " + std::to_string(*state);
}

int recorded_failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// A run on `board` was just killed: checks what it left and what the next run makes of it.
void check_after_kill(const CrashBoard& board, const BaseBytes& uninterrupted, Tally& tally) {
  const int failures_before = recorded_failures();
  const BaseBytes killed = board.base_bytes();
  EXPECT_EQ(broken_indexed_messages(killed), std::vector<std::string>{});
  ++tally.records[record_state_name(board.intent_state())];

  const ProgramResult next = board.veldrix();
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_EQ(board.queued_files(), 0);
  const BaseBytes after = board.base_bytes();
  EXPECT_EQ(without_stamps(after.ptr), without_stamps(uninterrupted.ptr));
  EXPECT_EQ(after.idx, uninterrupted.idx);
  EXPECT_EQ(after.dat, uninterrupted.dat);
  ++tally.points;
  if (recorded_failures() != failures_before) ++tally.failed;
}

// The base an uninterrupted run leaves on a board like the ones that are killed: the
// earlier messages and the three queued ones, sound.
BaseBytes uninterrupted_run(const BaseBytes& earlier) {
  const CrashBoard board(earlier);
  EXPECT_EQ(board.veldrix().exit_status, 0);
  const BaseContents posted = read_base(board.messages(), 5);
  EXPECT_EQ(posted.problems, std::vector<std::string>{});
  EXPECT_EQ(posted.messages.size(), earlier.idx.size() / kIndexSize + 3);
  return board.base_bytes();
}

struct BaseCase {
  const char* name;
  int earlier_messages;
};
const BaseCase kBaseCases[] = {{"EmptyBase", 0}, {"BaseWithTwoMessages", 2}};
void PrintTo(const BaseCase& c, std::ostream* out) { *out << c.name; }

// A failing kill point fails the same way at the next ones; a few tell enough.
constexpr int kMostFailedPoints = 5;

class KilledAtEachSeamOperation : public ::testing::TestWithParam<BaseCase> {};

TEST_P(KilledAtEachSeamOperation, LeavesWholeMessagesAndTheNextRunFinishesIt) {
  const BaseBytes earlier = base_with_messages(GetParam().earlier_messages);
  const BaseBytes uninterrupted = uninterrupted_run(earlier);
  const int operations = CrashBoard(earlier).seam_operations();
  ASSERT_GT(operations, 0);
  Tally tally;
  for (int k = 1; k <= operations && tally.failed < kMostFailedPoints; ++k) {
    SCOPED_TRACE("killed before seam operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    const CrashBoard board(earlier);
    ASSERT_EQ(board.killed_at(k).exit_status, kKilled);
    check_after_kill(board, uninterrupted, tally);
  }
  tally.report(GetParam().name);
  EXPECT_EQ(tally.failed, 0) << tally.summary();
  // The kills did land inside the transaction, on both sides of its commit point.
  EXPECT_GT(tally.records["pending"], 0) << tally.summary();
  EXPECT_GT(tally.records["committed"], 0) << tally.summary();
}

INSTANTIATE_TEST_SUITE_P(Crash, KilledAtEachSeamOperation, ::testing::ValuesIn(kBaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Killed at each system call, through strace -----------------------------------------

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
      ASSERT_EQ(killed.exit_status, kKilled) << killed.err;
      check_after_kill(board, uninterrupted, tally);
    }
  }
  tally.report(std::string(base_case.name) + "_" + family.name);
  EXPECT_EQ(tally.failed, 0) << tally.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Crash, KilledAtEachSystemCall,
    ::testing::Combine(::testing::ValuesIn(kBaseCases), ::testing::ValuesIn(kCallFamilies)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace veldrix::testing

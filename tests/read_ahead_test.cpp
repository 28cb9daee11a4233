// A queue read ahead on threads ends, waits and fails exactly as one read a file at a
// time. veldrix reads a queue of ten files one by one; the fault runner, whose hook
// here only counts, reads it ahead in windows of three from the first file, so that a
// gap, a file held open or a failure falls in the middle of a window (SDMSG.4 to 6).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "dosfs/threads.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kQueueLength = 10;

// SDMSG.1 to SDMSG.10, each with its name as the subject, but `missing`.
void queue_files(const TinyBoard& board, int missing = 0) {
  for (int n = 1; n <= kQueueLength; ++n) {
    if (n != missing) board.queue(n, {"Sysop", "SDMSG." + std::to_string(n), "Hi\n"});
  }
}

std::vector<std::string> queue_left(const TinyBoard& board) {
  std::vector<std::string> left;
  for (int n = 1; n <= kQueueLength; ++n) {
    const std::string name = "SDMSG." + std::to_string(n);
    if (board.door_holds(name)) left.push_back(name);
  }
  return left;
}

struct Outcome {
  ProgramResult run;
  std::vector<std::string> posted;
  std::vector<std::string> left;
};

ProgramResult read_ahead_run(const TinyBoard& board, const std::vector<std::string>& fault,
                             const std::vector<std::string>& options) {
  std::vector<std::string> args = fault;
  if (args.empty()) args = {"count", (board.root() / "operations").string()};
  args.insert(args.end(), options.begin(), options.end());
  return board.run_in_door(VELDRIX_FAULT_RUNNER, args);
}

TEST(ReadAhead, AGapOrAFileHeldOpenInAWindowEndsTheRunAsReadingInTurnDoes) {
  struct Case {
    const char* label;
    int missing;
    std::optional<int> held;  // open for writing in the test, as the door would hold it
    std::vector<std::string> options;
    std::size_t posted;
    int small_letters = 0;  // the file named sdmsg.n
  };
  const Case cases[] = {
      {"a gap", 5, {}, {"--verbose"}, 4},
      {"a file held open", 0, 5, {"--verbose"}, 0},
      {"a file in small letters", 0, {}, {"--verbose"}, 10, 5},
      // Windows of the files there: SDMSG.1, 2, 4; 5, 6, 7; 8, 9, 10.
      {"a flagged run past a gap and a held file", 3, 6, {"--flagged", "--verbose"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto outcome = [&](bool ahead) {
      const TinyBoard board(/*delete_after_posting=*/true);
      queue_files(board, c.missing);
      if (c.small_letters != 0) {
        const std::string number = std::to_string(c.small_letters);
        fs::rename(board.door() / ("SDMSG." + number), board.door() / ("sdmsg." + number));
      }
      if (c.options.front() == "--flagged") write_file(board.door() / "VELDRIX.RUN", "done\r\n");
      std::optional<std::ofstream> writer;
      if (c.held) {
        writer.emplace(board.door() / ("SDMSG." + std::to_string(*c.held)),
                       std::ios::binary | std::ios::app);
      }
      ProgramResult run = ahead ? read_ahead_run(board, {}, c.options) : board.veldrix(c.options);
      // The board's own folder, in the lines that name its files, is not the other's.
      const std::string root = board.root().path().string();
      for (std::size_t at; (at = run.err.find(root)) != std::string::npos;) {
        run.err.replace(at, root.size(), "BOARD");
      }
      return Outcome{run, board.posted_subjects(), queue_left(board)};
    };
    const Outcome in_turn = outcome(false);
    const Outcome ahead = outcome(true);
    EXPECT_EQ(in_turn.run.exit_status, 0) << in_turn.run.err;
    EXPECT_EQ(in_turn.posted.size(), c.posted);
    EXPECT_EQ(ahead.run.exit_status, in_turn.run.exit_status);
    EXPECT_EQ(ahead.run.err, in_turn.run.err);
    EXPECT_EQ(ahead.posted, in_turn.posted);
    EXPECT_EQ(ahead.left, in_turn.left);
  }
}

TEST(ReadAhead, AFailureInAWindowFailsTheRunAndPostsNothing) {
  for (const char* operation : {"open", "read"}) {
    SCOPED_TRACE(operation);
    const TinyBoard board(/*delete_after_posting=*/true);
    queue_files(board);
    const ProgramResult run = read_ahead_run(board, {"fail", operation, "SDMSG.5", "1", "5"}, {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "veldrix: cannot read SDMSG.5: Input/output error\n");
    EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
    EXPECT_EQ(queue_left(board).size(), static_cast<std::size_t>(kQueueLength));
    const ProgramResult next = board.veldrix();
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(board.posted_subjects().size(), static_cast<std::size_t>(kQueueLength));
  }
}

// What makes the comparisons above worth making: the fault runner's windows do read
// ahead. Held at the read of SDMSG.2, the run has read SDMSG.3, its window's last,
// already, and posts it as read though it has gone meanwhile.
TEST(ReadAhead, AFileReadAheadIsPostedAsItWasWhenRead) {
  if (!dosfs::spreads_over_threads()) {
    GTEST_SKIP() << "needs a POSIX build: this one reads on one thread, nothing ahead";
  }
  const TinyBoard board(/*delete_after_posting=*/true);
  queue_files(board, /*missing=*/4);
  const TempDir capture;
  const RunningProgram running =
      board.start_in_door(VELDRIX_FAULT_RUNNER, {"pause", "read", "SDMSG.2", "1"}, capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
  fs::remove(board.door() / "SDMSG.3");
  fs::remove(board.door() / "PAUSED");
  const ProgramResult run = wait_program(running);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(board.posted_subjects(),
            (std::vector<std::string>{"SDMSG.1", "SDMSG.2", "SDMSG.3"}));
}

}  // namespace
}  // namespace veldrix::testing

// Whole runs interrupted at chosen file operations, through the test-only runner that
// reaches the fault seam: a failing operation stops the run with the base as it was,
// and a stop signal while a post is held lets that message finish before the run ends.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kConference = 3;
constexpr int kQueued = 3;
// Each queued message has N = 2 blocks: its N + 3 records are opened, written and
// closed one by one, and then its file is removed.
constexpr int kOperationsPerPost = 3 * (2 + 3);
constexpr int kOperationsPerMessage = kOperationsPerPost + 1;

// The k-th seam operation of queued message m, counted over the run.
int operation(int m, int k) { return (m - 1) * kOperationsPerMessage + k; }

std::string queued_text(int n) { return "queued message " + std::to_string(n) + "\n"; }

// A door whose base already holds one message, with SDMSG.1 to SDMSG.3 queued and the
// delete option on.
class QueuedBoard {
 public:
  QueuedBoard() {
    write_settings(door(), {.host = (root_ / "host").string(),
                            .conference = std::to_string(kConference), .delete_option = "Y"});
    write_node(root_ / "host", messages().string());
    std::filesystem::create_directory(messages());
    write_message(door(), 1, {"Ann", "Earlier", "posted before\n"});
    EXPECT_EQ(run_program(VELDRIX_BINARY, {}, door()).exit_status, 0);
    for (int n = 1; n <= kQueued; ++n) write_message(door(), n, {"Bob", "Queued", queued_text(n)});
    base_before_ = base_files();
    queue_before_ = queue_files();
  }

  std::filesystem::path door() const { return root_ / "door"; }
  std::filesystem::path messages() const { return root_ / "msgs"; }
  std::string base_file(const char* extension) const {
    return (messages() / ("SFMSG03." + std::string(extension))).string();
  }
  std::vector<Bytes> base_files() const {
    return {read_file(base_file("PTR")), read_file(base_file("IDX")), read_file(base_file("DAT"))};
  }
  bool base_as_before() const { return base_files() == base_before_; }

  // The queue holds exactly the files from `first_left` on, untouched.
  void expect_queue_from(int first_left) const {
    const std::vector<Bytes> now = queue_files();
    for (int n = 1; n <= kQueued; ++n) {
      SCOPED_TRACE("SDMSG." + std::to_string(n));
      EXPECT_EQ(std::filesystem::exists(queue_file(n)), n >= first_left);
      if (n >= first_left) {
        EXPECT_EQ(now[n - 1], queue_before_[n - 1]);
      }
    }
  }

  // The base is sound and holds the earlier message and the first `posted` queued ones.
  void expect_base_with(int posted) const {
    const BaseContents base = read_base(messages(), kConference);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), 1u + posted);
    for (int n = 1; n <= posted; ++n) {
      std::string text = queued_text(n);
      text.back() = '\x01';
      EXPECT_TRUE(base.messages[n].text.starts_with(text)) << base.messages[n].text;
    }
  }

 private:
  std::filesystem::path queue_file(int n) const { return door() / ("SDMSG." + std::to_string(n)); }
  std::vector<Bytes> queue_files() const {
    std::vector<Bytes> files;
    for (int n = 1; n <= kQueued; ++n) files.push_back(read_file(queue_file(n)));
    return files;
  }

  TempDir root_;
  std::vector<Bytes> base_before_;
  std::vector<Bytes> queue_before_;
};

struct FaultCase {
  const char* label;
  const char* mode;
  int operation;
  int failing_message;
  const char* failed_file;
  bool rollback_fails;
};

TEST(InterruptedRun, AFailingOperationStopsTheRunAtItsMessageWithTheBaseAsItWas) {
  const FaultCase cases[] = {
      {"opening the header file of message 1", "fail", operation(1, 1), 1, "PTR", false},
      {"writing the index record of message 1", "fail", operation(1, 5), 1, "IDX", false},
      {"closing the zero block of message 2", "fail", operation(2, 15), 2, "DAT", false},
      {"writing a text block of message 2, its rollback failing too", "fail-from",
       operation(2, 8), 2, "DAT", true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    const QueuedBoard board;
    const ProgramResult run =
        run_program(VELDRIX_FAULT_RUNNER, {c.mode, std::to_string(c.operation)}, board.door());
    std::string line = "veldrix: cannot post SDMSG." + std::to_string(c.failing_message) +
                       " to " + board.base_file(c.failed_file) + ": No space left on device";
    if (c.rollback_fails) {
      line += "; could not undo the partial post, the message base may be damaged: " +
              board.base_file("DAT") + ", " + board.base_file("IDX") + ", " +
              board.base_file("PTR");
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, line + "\n");
    EXPECT_EQ(run.out, "");
    board.expect_queue_from(c.failing_message);
    if (c.rollback_fails) {
      EXPECT_FALSE(read_base(board.messages(), kConference).problems.empty());
    } else {
      board.expect_base_with(c.failing_message - 1);
      if (c.failing_message == 1) {
        EXPECT_TRUE(board.base_as_before());
      }
    }
  }
}

TEST(InterruptedRun, AFileSizeLimitIsAWriteErrorThatRollsBack) {
  const QueuedBoard board;
  // Room for the first text block of message 1 and half of its second.
  const auto limit = std::filesystem::file_size(board.base_file("DAT")) + 128 + 64;
  const ProgramResult run = run_program(
      "/usr/bin/prlimit", {"--fsize=" + std::to_string(limit), VELDRIX_BINARY}, board.door());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "veldrix: cannot post SDMSG.1 to " + board.base_file("DAT") +
                         ": File too large\n");
  EXPECT_TRUE(board.base_as_before());
  board.expect_queue_from(1);
}

bool appears_within(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct StopCase {
  const char* label;
  int held_operation;
  int posted;  // queued messages in the base afterwards
};

TEST(InterruptedRun, SigtermDuringAPostLetsThatMessageFinishThenStops) {
  const StopCase cases[] = {
      {"held before the first append of message 1", operation(1, 1), 1},
      {"held before the removal of message 1's file", operation(1, kOperationsPerMessage), 1},
      {"held in the middle of message 2's text", operation(2, 8), 2},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.label);
    const QueuedBoard board;
    const TempDir capture;
    const RunningProgram running = start_program(
        VELDRIX_FAULT_RUNNER, {"pause", std::to_string(c.held_operation)}, board.door(), capture);
    EXPECT_TRUE(appears_within(board.door() / "PAUSED", 10s));
    ::kill(running.pid, SIGTERM);
    const ProgramResult run = wait_program(running);
    EXPECT_EQ(run.exit_status, 128 + SIGTERM);
    EXPECT_EQ(run.err, "");
    board.expect_base_with(c.posted);
    board.expect_queue_from(c.posted + 1);
  }
}

}  // namespace
}  // namespace veldrix::testing

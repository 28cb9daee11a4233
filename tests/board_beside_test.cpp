// The board posts a caller's message while veldrix runs, at each step of the run, as
// it may: it takes none of our locks. Whatever the moment, the caller's message stays
// whole, and veldrix either posts every queued message once into a sound base or
// refuses, naming its way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "board.h"
#include "board_writer.h"
#include "crash_support.h"
#include "queued_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

constexpr const char* kCallersText = "a caller's message";

// How many of the base's messages hold `text`.
int posted(const QueuedBoard& board, const std::string& text) {
  const BaseContents base = read_base(board.messages(), kConference);
  return static_cast<int>(std::count_if(base.messages.begin(), base.messages.end(),
                                        [&](const PostedMessage& message) {
                                          return message.text.starts_with(text);
                                        }));
}

// `sound` false: the forgotten run's blocks are still there, between the board's and
// ours, as its line said they may be.
void expect_each_once(const QueuedBoard& board, bool sound = true) {
  if (sound) {
    EXPECT_EQ(read_base(board.messages(), kConference).problems, std::vector<std::string>{});
  }
  EXPECT_EQ(posted(board, kCallersText), 1);
  for (int n = 1; n <= kQueued; ++n) {
    std::string text = queued_text(n);
    text.back() = '\x01';
    EXPECT_EQ(posted(board, text), 1) << "SDMSG." << n;
  }
  EXPECT_EQ(board.queued_count(), 0);
}

TEST(BoardBeside, ACallersPostAtAnyStepOfTheRunStaysWholeAndTheRunNeverDamagesTheBase) {
  struct Case {
    const char* operation;
    const char* file;
    bool refused;  // the run's blocks are in, the board's after them: it cannot go on alone
  };
  const Case cases[] = {
      {"read", "SDMSG.2", false},     // while the queue is read: planned again
      {"sync", "VX03.JNL", false},    // the pending record written: planned again
      {"write", "SFMSG03.DAT", false},  // sizes looked at: its append lands behind the board's
      {"write", "SFMSG03.PTR", true},   // its blocks synced, the board's follow them
      {"remove", "SDMSG.1", false},   // after the commit point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("the board posts while the run is held at ") + c.operation + " " + c.file);
    const QueuedBoard board;
    const TempDir capture;
    const RunningProgram running =
        start_program(VELDRIX_FAULT_RUNNER, {"pause", c.operation, c.file, "1"}, board.door(), capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    post_as_the_board(board.messages(), kConference, "A Caller", kCallersText);
    std::filesystem::remove(board.door() / "PAUSED");
    const ProgramResult run = wait_program(running);
    EXPECT_EQ(posted(board, kCallersText), 1) << "the caller's message is whole";
    if (!c.refused) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      expect_each_once(board);
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("could not undo"), std::string::npos) << run.err;
    EXPECT_TRUE(board.queue_as_before());
    // Every later run refuses the same way until the sysop has looked.
    const ProgramResult next = board.run();
    EXPECT_EQ(next.exit_status, 1);
    EXPECT_NE(next.err.find("--forget-interrupted-run"), std::string::npos) << next.err;
    EXPECT_TRUE(board.queue_as_before());
    const ProgramResult forgot = run_program(VELDRIX_BINARY, {"--forget-interrupted-run"}, board.door());
    EXPECT_EQ(forgot.exit_status, 0) << forgot.err;
    EXPECT_NE(forgot.err.find("may then appear twice"), std::string::npos) << forgot.err;
    EXPECT_EQ(board.run().exit_status, 0);
    expect_each_once(board, /*sound=*/false);
  }
}

// How many of the base's headers carry `subject`.
int with_subject(const std::filesystem::path& messages, const std::string& subject) {
  const BaseContents base = read_base(messages, 5);
  return static_cast<int>(std::count_if(base.messages.begin(), base.messages.end(),
                                        [&](const PostedMessage& message) { return message.subject == subject; }));
}

TEST(BoardBeside, ACallersPostAfterAKilledRunIsNeverCutAway) {
  const BaseBytes earlier = base_with_messages(2);
  const int operations = CrashBoard(earlier).seam_operations();
  ASSERT_GT(operations, 10);
  int refused = 0;
  int finished = 0;  // all of the run's bytes were in, before the board's
  int repaired = 0;  // refused again once forgotten, until the base was repaired
  for (int k = 1; k <= operations; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k) + ", then the board posts");
    const CrashBoard board(earlier);
    ASSERT_EQ(board.killed_at(k).exit_status, kKilled);
    post_as_the_board(board.messages(), 5, "A Caller", kCallersText);

    // veldrix-base check says beforehand what the run then does.
    const ProgramResult check = board.base({"check", "5"});
    ProgramResult next = board.veldrix();
    if (next.err.find("before the board posted") != std::string::npos) {
      ++finished;
      EXPECT_NE(check.out.find("counts them as posted"), std::string::npos) << check.out;
    }
    if (next.exit_status != 0) {
      EXPECT_NE(check.out.find("--forget-interrupted-run"), std::string::npos) << check.out;
      // Part of its own bytes are in, the board's after them: the sysop looks, then goes
      // on; what the run left is blocks or headers that no index record names.
      ++refused;
      EXPECT_EQ(next.exit_status, 1);
      EXPECT_NE(next.err.find("--forget-interrupted-run"), std::string::npos) << next.err;
      EXPECT_EQ(board.queued_files(), 3);
      EXPECT_EQ(board.veldrix({"--forget-interrupted-run"}).exit_status, 0);
      next = board.veldrix();
    }
    if (next.exit_status != 0) {
      // The run had put its headers in, not its index records, and the board numbered
      // its post from the index: a run refuses to append to that, and the sysop repairs
      // the base, which drops the headers that no index record names.
      ++repaired;
      EXPECT_NE(next.err.find("`veldrix-base repair 5`"), std::string::npos) << next.err;
      EXPECT_EQ(board.queued_files(), 3);
      const ProgramResult repair = board.base({"repair", "5"});
      EXPECT_EQ(repair.exit_status, 0) << repair.out << repair.err;
      EXPECT_NE(repair.out.find("moved the header of message 3 from record 6 to record 3"),
                std::string::npos) << repair.out;
      EXPECT_EQ(board.base({"check", "5"}).exit_status, 0);
      next = board.veldrix();
    }
    EXPECT_EQ(next.exit_status, 0) << next.err;
    const BaseContents base = read_base(board.messages(), 5);
    EXPECT_EQ(std::count_if(base.messages.begin(), base.messages.end(),
                            [](const PostedMessage& message) { return message.text.starts_with(kCallersText); }),
              1)
        << "the caller's message is whole";
    for (const char* subject : {"First", "Second", "Third"}) {
      EXPECT_EQ(with_subject(board.messages(), subject), 1) << subject;
    }
    EXPECT_EQ(board.queued_files(), 0);
  }
  std::printf("%d kill points: %d finished as posted, %d refused until the record was forgotten, "
              "%d of them then until the base was repaired\n",
              operations, finished, refused, repaired);
}

}  // namespace
}  // namespace veldrix::testing

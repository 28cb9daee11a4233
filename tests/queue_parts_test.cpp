// A queue too long for the run's memory is posted in parts, each a whole transaction of
// its own, as the DOS program posts it: here a hosted run is told that memory is short
// (the fault runner's --memory-room=1: parts of one message). The parts must end as one
// whole run ends, a run killed anywhere must be finished by the next, and VELDRIX.NXT,
// which bridges the gap a posted part leaves, must hold only what a run wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash_support.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInParts{"kill", "0", "--memory-room=1"};

bool holds_part_file(const TinyBoard& board) { return fs::exists(board.door() / "VELDRIX.NXT"); }

TEST(QueueInParts, EndsAsTheWholeQueuePostedAtOnce) {
  for (const bool delete_after_posting : {true, false}) {
    SCOPED_TRACE(delete_after_posting ? "delete on" : "delete off");
    const CrashBoard whole({}, delete_after_posting);
    const CrashBoard in_parts({}, delete_after_posting);
    ASSERT_EQ(whole.veldrix().exit_status, 0);
    const ProgramResult run = in_parts.fault_runner(kInParts);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_base(in_parts.messages(), 5).problems, std::vector<std::string>{});
    EXPECT_EQ(in_parts.posted_subjects(), whole.posted_subjects());
    EXPECT_EQ(without_stamps(in_parts.base_bytes().ptr), without_stamps(whole.base_bytes().ptr));
    EXPECT_EQ(in_parts.base_bytes().dat, whole.base_bytes().dat);
    EXPECT_EQ(in_parts.queued_files(), delete_after_posting ? 0 : 3);
    EXPECT_FALSE(holds_part_file(in_parts));
  }
}

TEST(QueueInParts, ARunKilledAnywhereIsFinishedByTheNext) {
  const BaseBytes uninterrupted = uninterrupted_run({});
  const CrashBoard counted;
  const fs::path count = counted.root() / "operations";
  ASSERT_EQ(counted.fault_runner({"count", count.string(), "--memory-room=1"}).exit_status, 0);
  const int operations = std::stoi(read_text(count));
  Tally tally;
  int between_parts = 0;
  for (int k = 1; k <= operations && tally.failed < kMostFailedPoints; ++k) {
    SCOPED_TRACE("killed before seam operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    const CrashBoard board;
    ASSERT_EQ(board.fault_runner({"kill", std::to_string(k), "--memory-room=1"}).exit_status, kKilled);
    // A part posted and its file removed, the next not yet posted: the gap is there.
    if (!board.door_holds("SDMSG.1") && board.door_holds("SDMSG.3")) ++between_parts;
    check_after_kill(board, uninterrupted, tally);
    EXPECT_FALSE(holds_part_file(board));
  }
  EXPECT_EQ(tally.failed, 0) << tally.summary();
  EXPECT_GT(between_parts, 0);
}

// VELDRIX.NXT as an interrupted run leaves it: SDMSG.1 and SDMSG.2 posted and removed.
TEST(QueueInParts, TheNextRunGoesOnBehindThePostedParts) {
  const TinyBoard board(/*delete_after_posting=*/true);
  write_file(board.door() / "VELDRIX.NXT", std::string("2\r\n"));
  board.queue(3, {"All", "Third", "text\n"});
  board.queue(4, {"All", "Fourth", "text\n"});
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(board.posted_subjects(), (std::vector<std::string>{"Third", "Fourth"}));
  EXPECT_FALSE(holds_part_file(board));
}

// Empty, the file is what a run leaves that was cut off, by a power cut, between making
// it and its first number reaching the disk: before its first part was posted. It
// names no part, so no missing number is taken for a posted one, and it goes once the
// queue has run to its end, as any the run wrote.
TEST(QueueInParts, AnEmptyFileNamesNoPartAndGoesAtTheQueuesEnd) {
  const TinyBoard board(/*delete_after_posting=*/true);
  write_file(board.door() / "VELDRIX.NXT", std::string());
  board.queue(1, {"All", "First", "text\n"});
  board.queue(3, {"All", "Waits behind the gap", "text\n"});
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "veldrix: SDMSG.3 waits behind the missing SDMSG.2: a run posts it once "
                     "SDMSG.2 is there, or rename it to close the gap\n");
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"First"});
  EXPECT_TRUE(board.door_holds("SDMSG.3"));
  EXPECT_FALSE(holds_part_file(board));
}

TEST(QueueInParts, AFileThatNoRunWroteIsIgnoredAndLeft) {
  const std::vector<std::string> not_ours{"2", "x\r\n", "999\r\n", "0\r\n", "2\r\n3\r\n"};
  for (const std::string& text : not_ours) {
    SCOPED_TRACE(text);
    const TinyBoard board(/*delete_after_posting=*/true);
    write_file(board.door() / "VELDRIX.NXT", text);
    board.queue(3, {"All", "Waits behind the gap", "text\n"});
    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("ignored VELDRIX.NXT"), std::string::npos) << run.err;
    EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
    EXPECT_EQ(read_text(board.door() / "VELDRIX.NXT"), text);
  }
}

}  // namespace
}  // namespace veldrix::testing

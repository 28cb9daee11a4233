// A run held at a chosen operation and stopped with Ctrl-C, the console's counterpart
// of SIGINT: before the commit point nothing is posted and the run exits with 130;
// after it the run finishes its removals and exits as it would have.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "console_events.h"
#include "queued_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

TEST(ConsoleStop, CtrlCBeforeTheCommitPointPostsNothingAfterItEverythingIsFinished) {
  struct Case {
    const char* operation;
    const char* file;
    bool committed;
  };
  use_console_of_our_own();
  for (const Case c : {Case{"read", "SDMSG.2", false}, Case{"write", "SFMSG03.DAT", false},
                       Case{"sync", "SFMSG03.IDX", false}, Case{"remove", "SDMSG.1", true}}) {
    SCOPED_TRACE(std::string("held at ") + c.operation + " " + c.file);
    const QueuedBoard board;
    const TempDir capture;
    const RunningProgram running = start_program(
        VELDRIX_FAULT_RUNNER, {"pause", c.operation, c.file, "1"}, board.door(), capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    EXPECT_TRUE(send_console_event(ConsoleEvent::ctrl_c));
    const ProgramResult run = wait_program(running);
    std::filesystem::remove(board.door() / "PAUSED");
    if (c.committed) {
      EXPECT_EQ(run.exit_status, 0);
      board.expect_everything_posted_once();
      EXPECT_EQ(board.queued_count(), 0);
    } else {
      EXPECT_EQ(run.exit_status, 128 + 2);
      EXPECT_TRUE(board.base_as_before());
      EXPECT_TRUE(board.queue_as_before());
    }
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace veldrix::testing

// A run waiting for a lock, stopped from the console: Ctrl-C counts as SIGINT and
// Ctrl-Break as SIGBREAK (21), and the run ends at once, having changed nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "board.h"
#include "concurrent_doors.h"
#include "console_events.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A run on a fresh door, waiting for the lock on `held` (the door's folder or the
// base's), sent `event`; checks that it ended at once having changed nothing. False
// when the event could not be sent.
bool stop_while_waiting(const char* held, ConsoleEvent event, int expected_status) {
  const DoorAndBase board;
  OtherRunsLock other(board.root / held);
  EXPECT_TRUE(other.held());
  const TempDir capture;
  const RunningProgram running = start_program(VELDRIX_BINARY, {}, board.door(), capture);
  std::this_thread::sleep_for(300ms);
  const auto sent = Clock::now();
  if (!send_console_event(event)) {
    other.release();
    wait_program(running);
    return false;
  }
  const ProgramResult run = wait_program(running);
  EXPECT_LT(Clock::now() - sent, 2s);
  EXPECT_EQ(run.exit_status, expected_status);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::exists(board.door() / "SDMSG.1"));
  EXPECT_TRUE(std::filesystem::is_empty(board.messages())) << "no base file, no record";
  return true;
}

TEST(ConsoleStop, CtrlCEndsEitherLockWaitAtOnceHavingChangedNothing) {
  use_console_of_our_own();
  for (const char* held : {"door", "msgs"}) {
    SCOPED_TRACE(held);
    EXPECT_TRUE(stop_while_waiting(held, ConsoleEvent::ctrl_c, 128 + 2)) << "Ctrl-C not sent";
  }
}

TEST(ConsoleStop, CtrlBreakEndsALockWaitWithItsOwnStatus) {
  use_console_of_our_own();
  if (!stop_while_waiting("door", ConsoleEvent::ctrl_break, 128 + 21)) {
    GTEST_SKIP() << "needs a console that sends Ctrl-Break, as Windows's does (wine's has Ctrl-C only)";
  }
}

}  // namespace
}  // namespace veldrix::testing

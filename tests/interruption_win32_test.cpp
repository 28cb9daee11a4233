// A run held at a chosen operation and stopped with Ctrl-C, the console's counterpart
// of SIGINT: before the commit point nothing is posted and the run exits with 130;
// after it the run finishes its removals and exits as it would have.
#include <gtest/gtest.h>

#include "console_events.h"
#include "queued_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

TEST(ConsoleStop, CtrlCBeforeTheCommitPointPostsNothingAfterItEverythingIsFinished) {
  use_console_of_our_own();
  expect_stops_at_held_operations(
      [](const RunningProgram&) { EXPECT_TRUE(send_console_event(ConsoleEvent::ctrl_c)); }, 128 + 2);
}

}  // namespace
}  // namespace veldrix::testing

// veldrix.exe --watch on Windows, the built program: it posts where the door leaves its
// flag, at its start and once the change notification tells of a new one, and Ctrl-C
// while it waits ends it with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "board.h"
#include "console_events.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Watch, PostsWhereTheDoorLeavesItsFlagAndCtrlCEndsIt) {
  use_console_of_our_own();
  const TinyBoard board(/*delete_after_posting=*/true);
  board.queue(1, {"Sysop", "first", "Hi\n"});
  write_file(board.door() / "VELDRIX.RUN", "done\r\n");
  const TempDir capture;
  const RunningProgram watch = board.start_in_door(VELDRIX_BINARY, {"--watch"}, capture);
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", 5000ms));
  board.queue(1, {"Sysop", "second", "Hi\n"});
  write_file(board.door() / "VELDRIX.RUN", "done\r\n");
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", 5000ms));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(send_console_event(ConsoleEvent::ctrl_c));
  const ProgramResult ended = wait_program(watch);
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  const std::vector<std::string> lines = lines_of(ended.err);
  ASSERT_EQ(lines.size(), 3u) << ended.err;
  EXPECT_TRUE(lines[0].starts_with("veldrix: watching ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": notified of its changes, and looked at every 3 s")) << lines[0];
  EXPECT_TRUE(lines[2].ends_with(": posted 1 message, number 2, into conference 5")) << lines[2];
  const BaseContents base = read_base(board.messages(), 5);
  ASSERT_EQ(base.messages.size(), 2u);
  EXPECT_EQ(base.messages[1].subject, "second");
}

}  // namespace
}  // namespace veldrix::testing

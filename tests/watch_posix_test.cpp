// veldrix --watch as a service manager runs it, the built program on a board on disk:
// it posts where the door leaves its flag, at the start and later, in each folder it
// watches; a run that failed is tried again at the folder's next change, not in a loop;
// without the system's change notices it still finds a flag by looking; SIGTERM ends it
// with 0 while it waits and with 128 + 15 during a run, which stops as any run does.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a flag may wait while the system tells of it, and while the watch only
// looks for itself every few seconds.
constexpr auto kNoticed = 2s;
constexpr auto kLookedAt = 5s;

struct WatchedBoard : TinyBoard {
  WatchedBoard() : TinyBoard(/*delete_after_posting=*/true) {}

  // A second door folder of the same board, as a second node's door has it.
  fs::path second_door() const {
    const fs::path door2 = root() / "door2";
    if (!fs::exists(door2)) {
      fs::create_directory(door2);
      fs::copy_file(door() / "VELDRIX.CFG", door2 / "VELDRIX.CFG");
    }
    return door2;
  }
  // The door's session: its messages, then the flag.
  static void finish_session(const fs::path& folder, const std::vector<std::string>& subjects) {
    int n = 1;
    for (const std::string& subject : subjects) {
      write_file(folder / ("SDMSG." + std::to_string(n++)), message_text({"Sysop", subject, "Hi\n"}));
    }
    write_file(folder / "VELDRIX.RUN", "done\r\n");
  }
  RunningProgram watch(const std::string& program, const std::vector<std::string>& args) {
    return start_in_door(program, args, capture_);
  }

  TempDir capture_;
};

ProgramResult stop(const RunningProgram& running) {
  send_stop_signal(running, SIGTERM);
  return wait_program(running);
}

TEST(Watch, PostsForFlagsAtItsStartAndLaterInEachFolder) {
  WatchedBoard board;
  const fs::path door2 = board.second_door();
  WatchedBoard::finish_session(board.door(), {"first", "second"});
  const fs::path log = board.root() / "veldrix.log";
  const RunningProgram watch = board.watch(
      VELDRIX_BINARY, {"--watch", "--log", log.string(), board.door().string(), door2.string()});
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", kNoticed));
  WatchedBoard::finish_session(door2, {"third"});
  EXPECT_TRUE(gone_within(door2 / "VELDRIX.RUN", kNoticed));
  std::this_thread::sleep_for(100ms);  // its line written
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0) << "stopped while waiting";
  EXPECT_EQ(board.posted_subjects(), (std::vector<std::string>{"first", "second", "third"}));
  for (const fs::path& gone : {board.door() / "SDMSG.1", board.door() / "SDMSG.2", door2 / "SDMSG.1"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  const std::string door = fs::canonical(board.door()).string();
  const std::string second = fs::canonical(door2).string();
  EXPECT_EQ(lines_of(ended.err),
            (std::vector<std::string>{
                "veldrix: " + door + ": posted 2 messages, numbers 1 to 2, into conference 5",
                "veldrix: " + second + ": posted 1 message, number 3, into conference 5"}));
  const std::vector<std::string> logged = lines_of(read_text(log));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].ends_with(" " + door + ": posted 2 messages, numbers 1 to 2, into "
                                  "conference 5")) << logged[0];
}

TEST(Watch, AFailedRunIsTriedAgainAtTheFoldersNextChangeNotInALoop) {
  WatchedBoard board;
  const std::string settings = read_text(board.door() / "VELDRIX.CFG");
  // The host directory on a drive that no variable maps: the run refuses, exit 2.
  std::string misdirected = settings;
  misdirected.replace(misdirected.find("C:\\BBS"), 2, "X:");
  write_file(board.door() / "VELDRIX.CFG", misdirected);
  WatchedBoard::finish_session(board.door(), {"first"});
  const RunningProgram watch = board.watch(VELDRIX_BINARY, {"--watch"});
  std::this_thread::sleep_for(kLookedAt + 1s);  // a look or two at the flag it left
  write_file(board.door() / "VELDRIX.CFG", settings);
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", kNoticed));
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"first"});
  const std::vector<std::string> lines = lines_of(ended.err);
  ASSERT_EQ(lines.size(), 2u) << ended.err;
  EXPECT_NE(lines[0].find("VELDRIX_DRIVE_X is not set"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": posted 1 message, number 1, into conference 5")) << lines[1];
}

TEST(Watch, WithoutChangeNoticesItLooksForTheFlagItself) {
  WatchedBoard board;
  // The system refuses to watch the folder, as when inotify's limit is reached.
  const RunningProgram watch = board.watch(
      VELDRIX_FAULT_RUNNER, {"fail", "watch", "door", "1", std::to_string(ENOSPC), "--", "--watch"});
  std::this_thread::sleep_for(500ms);
  WatchedBoard::finish_session(board.door(), {"first"});
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", kLookedAt));
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"first"});
  EXPECT_TRUE(ended.err.starts_with("veldrix: cannot have " + fs::canonical(board.door()).string() +
                                    " watched: No space left on device; looking at it every few "
                                    "seconds\n"))
      << ended.err;
}

TEST(Watch, SigtermDuringARunStopsItAsAnyRunAndEndsTheWatch) {
  WatchedBoard board;
  WatchedBoard::finish_session(board.door(), {"first"});
  const RunningProgram watch =
      board.watch(VELDRIX_FAULT_RUNNER, {"pause", "write", "SFMSG05.PTR", "1", "--", "--watch"});
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", 5000ms));
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 128 + SIGTERM) << ended.err;
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{}) << "rolled back";
  EXPECT_TRUE(fs::exists(board.door() / "SDMSG.1"));
  EXPECT_TRUE(fs::exists(board.door() / "VELDRIX.RUN")) << "kept for the next run";
}

TEST(Watch, AFolderThatIsNotThereEndsItAtOnce) {
  WatchedBoard board;
  const ProgramResult result =
      board.run_in_door(VELDRIX_BINARY, {"--watch", (board.root() / "no-such-door").string()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "veldrix: cannot watch " + (board.root() / "no-such-door").string() +
                            ": No such file or directory\n");
}

}  // namespace
}  // namespace veldrix::testing

// veldrix --watch as a service manager runs it, the built program on a board on disk:
// it posts where the door leaves its flag, at the start and later, in each folder it
// watches; a run that failed is tried again on a growing pause and at the folder's next
// change by another program, never started by its own changes; a folder whose lock is
// held holds up no other; a folder is watched by what it is, never by its path; without
// the system's change notices it still finds a flag by looking; SIGTERM ends it with 0
// while it waits and with 128 + 15 during a run, which stops as any run does.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "common/message.h"
#include "msgbase/plan.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest a flag may wait while the system tells of it, and while the watch only
// looks for itself every few seconds.
constexpr auto kNoticed = 2s;
constexpr auto kLookedAt = 5s;

// Waits until the file at `path` holds `count` lines: a run's outcome said, however
// slowly a loaded machine or a sanitizer's runtime starts the watch and its runs.
bool lines_within(const fs::path& path, std::size_t count, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (fs::exists(path) && lines_of(read_text(path)).size() >= count) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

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

// The watch's line at its start for a folder the system tells it of changes in.
std::string watching(const std::string& folder) {
  return "veldrix: watching " + folder + ": notified of its changes, and looked at every 3 s";
}

// What ends a failed run's line in a watch.
std::string tried_again_in(int seconds) {
  return "; tried again in " + std::to_string(seconds) + " s, or sooner if the folder changes";
}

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
                watching(board.door().string()),
                watching(door2.string()),
                "veldrix: " + door + ": posted 2 messages, numbers 1 to 2, into conference 5",
                "veldrix: " + second + ": posted 1 message, number 3, into conference 5"}));
  const std::vector<std::string> logged = lines_of(read_text(log));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].ends_with(" " + door + ": posted 2 messages, numbers 1 to 2, into "
                                  "conference 5")) << logged[0];
}

// The pauses double from 1 s: the runs come at 0, 1 and 3 s, the next would at 7 s, and
// the settings are mended once the third has failed, a change of the folder that is
// tried at once.
TEST(Watch, AFailedRunIsTriedAgainOnAGrowingPauseAndAtTheFoldersNextChange) {
  WatchedBoard board;
  const std::string settings = read_text(board.door() / "VELDRIX.CFG");
  // The host directory on a drive that no variable maps: the run refuses, exit 2.
  std::string misdirected = settings;
  misdirected.replace(misdirected.find("C:\\BBS"), 2, "X:");
  write_file(board.door() / "VELDRIX.CFG", misdirected);
  WatchedBoard::finish_session(board.door(), {"first"});
  const RunningProgram watch = board.watch(VELDRIX_BINARY, {"--watch"});
  // The third failure's line, after the pauses of 1 and 2 s; the next pause is 4 s.
  EXPECT_TRUE(lines_within(watch.err_path, 6, 10s));
  std::this_thread::sleep_for(500ms);
  write_file(board.door() / "VELDRIX.CFG", settings);
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", kNoticed));
  std::this_thread::sleep_for(100ms);  // its lines written
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"first"});
  const std::string door = "veldrix: " + fs::canonical(board.door()).string() + ": ";
  const std::string refusal = door + "cannot resolve X:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X is not set";
  EXPECT_EQ(lines_of(ended.err),
            (std::vector<std::string>{
                watching(fs::canonical(board.door()).string()),
                refusal + tried_again_in(1),
                door + "1 failed run: trying again after a pause of 1 s",
                refusal + tried_again_in(2),
                door + "2 failed runs: trying again after a pause of 2 s",
                refusal + tried_again_in(4),
                door + "3 failed runs: trying again, the folder having changed",
                door + "posted 1 message, number 1, into conference 5",
                door + "came right again after 3 failed runs",
            }));
}

// The base beside the door, as a board without SFNODE.DAT keeps it, and full: each run
// opens the base's files, writes its intent record and its line in the log, all in the
// watched folder, and fails. None of that is a change that starts a run: only the
// pause does, and another program's change, which starts the pause over. The runs
// come at 0, 1 and 3 s, at a change 1.5 s after the third and 1 s after that; SIGTERM
// once the fifth has failed, in the pause, ends the watch with 0.
TEST(Watch, ARunFailingBesideTheBaseIsNotStartedAgainByItsOwnChanges) {
  WatchedBoard board;
  fs::remove(board.host_folder() / "SFNODE.DAT");
  const fs::path dat = board.door() / "SFMSG05.DAT";
  write_file(board.door() / "SFMSG05.PTR", "");
  write_file(board.door() / "SFMSG05.IDX", "");
  write_file(dat, "");
  fs::resize_file(dat, (msgbase::kMaxFirstBlock + 1) * kBlockSize);
  WatchedBoard::finish_session(board.door(), {"No room"});
  const fs::path log = board.door() / "veldrix.log";
  const RunningProgram watch = board.watch(VELDRIX_BINARY, {"--watch", "--log", log.string()});
  // Three runs, after pauses of 1 and 2 s, and no more for the next 4 s.
  EXPECT_TRUE(lines_within(log, 3, 10s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(lines_of(read_text(log)).size(), 3u) << read_text(log);
  write_file(board.door() / "NOTES.TXT", "a sysop's note\n");
  // The fifth run's line, which a sanitizer's slow start may bring later than 1 s: the
  // pause of 2 s after it is where the stop comes.
  EXPECT_TRUE(lines_within(log, 5, 10s));
  std::this_thread::sleep_for(700ms);  // the run's end after its line, well inside the pause
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0) << "stopped in a pause";
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
  EXPECT_TRUE(board.door_holds("SDMSG.1") && board.door_holds("VELDRIX.RUN"));
  const std::string door = "veldrix: " + fs::canonical(board.door()).string() + ": ";
  const std::string full = door + "cannot post SDMSG.1: SFMSG05.DAT: message base is full (a header cannot point past block 65535)";
  EXPECT_EQ(lines_of(ended.err),
            (std::vector<std::string>{
                watching(fs::canonical(board.door()).string()),
                full + tried_again_in(1),
                door + "1 failed run: trying again after a pause of 1 s",
                full + tried_again_in(2),
                door + "2 failed runs: trying again after a pause of 2 s",
                full + tried_again_in(4),
                door + "3 failed runs: trying again, the folder having changed",
                full + tried_again_in(1),
                door + "4 failed runs: trying again after a pause of 1 s",
                full + tried_again_in(2),
            }));
  EXPECT_EQ(lines_of(read_text(log)).size(), 5u);
}

// A door's owner who holds the lock of their own folder holds up no other folder: the
// held one is tried again on its pause, and posts once the lock is let go.
TEST(Watch, OneFoldersHeldLockDoesNotHoldUpAnothersPost) {
  WatchedBoard board;
  const fs::path door2 = board.second_door();
  WatchedBoard::finish_session(board.door(), {"held back"});
  WatchedBoard::finish_session(door2, {"not held up"});
  std::optional<OtherRunsLock> lock(std::in_place, board.door());
  ASSERT_TRUE(lock->held());
  const RunningProgram watch =
      board.watch(VELDRIX_BINARY, {"--watch", board.door().string(), door2.string()});
  EXPECT_TRUE(gone_within(door2 / "VELDRIX.RUN", kNoticed));
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"not held up"});
  EXPECT_TRUE(board.door_holds("VELDRIX.RUN"));
  lock.reset();
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", kLookedAt));
  std::this_thread::sleep_for(100ms);
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), (std::vector<std::string>{"not held up", "held back"}));
  const std::vector<std::string> lines = lines_of(ended.err);
  ASSERT_GE(lines.size(), 4u) << ended.err;
  EXPECT_EQ(lines[0], watching(board.door().string()));
  EXPECT_EQ(lines[1], watching(door2.string()));
  EXPECT_EQ(lines[2], "veldrix: " + fs::canonical(board.door()).string() +
                          ": cannot lock the current folder: another veldrix run holds it" +
                          tried_again_in(1));
  EXPECT_TRUE(lines[3].ends_with(": posted 1 message, number 1, into conference 5")) << lines[3];
}

// The door folder's parent is its owner's: they move the folder away and put a link in
// its place, to a folder of their making. The watch follows no path: it says so once,
// posts nothing from there, and goes on watching the folder where it went.
TEST(Watch, AWatchedFolderSwappedForALinkIsNotFollowed) {
  WatchedBoard board;
  const std::string door = fs::canonical(board.door()).string();
  const RunningProgram watch = board.watch(VELDRIX_BINARY, {"--watch", door});
  std::this_thread::sleep_for(300ms);
  const fs::path moved = board.root() / "door.moved";
  const fs::path planted = board.root() / "planted";
  fs::create_directory(planted);
  fs::copy_file(board.door() / "VELDRIX.CFG", planted / "VELDRIX.CFG");
  WatchedBoard::finish_session(planted, {"planted"});
  fs::rename(board.door(), moved);
  fs::create_directory_symlink(planted, door);
  std::this_thread::sleep_for(3500ms);  // a look every 3 s at the least
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(planted / "SDMSG.1") && fs::exists(planted / "VELDRIX.RUN"));
  WatchedBoard::finish_session(moved, {"moved"});
  EXPECT_TRUE(gone_within(moved / "VELDRIX.RUN", kNoticed));
  std::this_thread::sleep_for(100ms);
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"moved"});
  EXPECT_TRUE(fs::exists(planted / "SDMSG.1") && fs::exists(planted / "VELDRIX.RUN"));
  const std::string moved_to = fs::canonical(moved).string();
  EXPECT_EQ(lines_of(ended.err),
            (std::vector<std::string>{
                watching(door),
                "veldrix: " + door + ": no longer names the watched folder (it was moved, or "
                "another folder or a link put in its place): not followed; still watching "
                "the folder, now at " + moved_to,
                "veldrix: " + moved_to + ": posted 1 message, number 1, into conference 5"}));
}

// A watched folder removed is dropped, with a line; the others are still watched.
TEST(Watch, AFolderRemovedIsNoLongerWatched) {
  WatchedBoard board;
  const fs::path door2 = board.second_door();
  const fs::path gone = board.root() / "gone";
  fs::create_directory(gone);
  const RunningProgram watch =
      board.watch(VELDRIX_BINARY, {"--watch", gone.string(), door2.string()});
  std::this_thread::sleep_for(300ms);
  fs::remove(gone);
  std::this_thread::sleep_for(300ms);
  WatchedBoard::finish_session(door2, {"still watched"});
  EXPECT_TRUE(gone_within(door2 / "VELDRIX.RUN", kNoticed));
  std::this_thread::sleep_for(100ms);
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  const std::vector<std::string> lines = lines_of(ended.err);
  ASSERT_EQ(lines.size(), 4u) << ended.err;
  EXPECT_EQ(lines[0], watching(gone.string()));
  EXPECT_EQ(lines[1], watching(door2.string()));
  EXPECT_EQ(lines[2], "veldrix: " + gone.string() + ": the folder was removed: no longer watched");
  EXPECT_TRUE(lines[3].ends_with(": posted 1 message, number 1, into conference 5")) << lines[3];
}

// A flagged run that did not fail but left its flag (its door session's file has not
// rested for --settle) says so, and when the flag is tried again.
TEST(Watch, AFlagKeptIsSaidWithWhenItIsTriedAgain) {
  WatchedBoard board;
  WatchedBoard::finish_session(board.door(), {"still fresh"});
  const RunningProgram watch = board.watch(VELDRIX_BINARY, {"--watch", "--settle=3600"});
  EXPECT_TRUE(lines_within(watch.err_path, 3, 10s));
  const ProgramResult ended = stop(watch);
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
  EXPECT_TRUE(board.door_holds("SDMSG.1") && board.door_holds("VELDRIX.RUN"));
  const std::string door = fs::canonical(board.door()).string();
  EXPECT_EQ(lines_of(ended.err),
            (std::vector<std::string>{
                watching(door),
                "veldrix: " + door + ": nothing to post",
                "veldrix: " + door + ": VELDRIX.RUN kept: tried again in 60 s, or sooner if the "
                "folder changes",
            }));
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
                                    " watched: the system's limit of inotify watches is reached "
                                    "(fs.inotify.max_user_watches); looking at it every few "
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

// The built veldrix started by root, as cron starts it, on a board whose door folder
// another user owns and can plant links in: the run does its work as that user, never
// opens a queue file or its intent record through a link, and removes the queue in the
// folder it started in, whatever is put at that folder's path meanwhile.
// Where a run that stays root goes on, and veldrix-base post started by root:
// root_stays_root_posix_test.cpp.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board.h"
#include "root_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

TEST(RunByRoot, AQueueFileThatIsALinkIsNotPosted) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootOnly vault;
  const std::string secret_text = message_text({"Sysop", "Secret", "a line only root may read\n"});
  const fs::path secret = vault.file("secret", secret_text);
  const UsersBoard board;
  board.plant_link(board.door() / "SDMSG.1", secret);
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "veldrix: cannot read SDMSG.1: not a regular file\n");
  EXPECT_TRUE(board.nothing_posted());
  EXPECT_TRUE(fs::is_symlink(board.door() / "SDMSG.1"));
  EXPECT_EQ(read_text(secret), secret_text);
}

// The settings may be a link, as the host's files may: the board's user can read what
// it leads to, or the run ends, having posted nothing.
TEST(RunByRoot, ASettingsFileThatLeadsToARootOnlyFileCannotBeRead) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootOnly vault;
  const UsersBoard board;
  const fs::path settings = vault.file("settings", read_text(board.door() / "VELDRIX.CFG"));
  board.plant_link(board.door() / "VELDRIX.CFG", settings);
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "veldrix: cannot read VELDRIX.CFG: Permission denied\n");
  EXPECT_TRUE(board.nothing_posted());
  EXPECT_TRUE(fs::exists(board.door() / "SDMSG.1"));
}

// A link in the message folder, to a file only root may write: the base file is opened
// as the board's user, who may not; the intent record is not opened through a link at
// all.
TEST(RunByRoot, ABaseFileOrTheRecordThatIsALinkToARootOnlyFileIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"SFMSG05.DAT", "SFMSG05.DAT: Permission denied"},
      {"SFMSG05.PTR", "SFMSG05.PTR: Permission denied"},
      {"VX05.JNL", "VX05.JNL: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RootOnly vault;
    const fs::path secret = vault.file("secret", "root's own\n");
    const UsersBoard board;
    board.plant_link(board.messages() / c.file, secret);
    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(read_text(secret), "root's own\n");
    EXPECT_TRUE(fs::exists(board.door() / "SDMSG.1"));
  }
}

TEST(RunByRoot, AMessageFolderThatIsALinkToARootOnlyFolderGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootOnly vault;
  const fs::path folder = vault.folder("msgs");
  const UsersBoard board;
  board.plant_link(board.messages(), folder);
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "veldrix: cannot lock the message base in " + board.messages().string() +
                         ": Permission denied\n");
  EXPECT_EQ(tree_snapshot(folder), (std::map<std::string, Bytes>{}));
  EXPECT_TRUE(fs::exists(board.door() / "SDMSG.1"));
}

TEST(RunByRoot, WhatTheRunCreatesBelongsToTheDoorFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBoard board;
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const fs::path& created : {board.base_file("PTR"), board.base_file("IDX"),
                                  board.base_file("DAT"), board.messages() / "VX05.JNL"}) {
    EXPECT_EQ(owner_of(created), (Owner{kBoardUser, kBoardGroup})) << created;
  }
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
  EXPECT_FALSE(fs::exists(board.door() / "SDMSG.1"));
}

// Root's own door folder keeps the run root, on a board that is root's alone.
TEST(RunByRoot, ADoorFolderThatRootOwnsKeepsTheRunRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const TinyBoard board(/*delete_after_posting=*/true);
  board.queue(1, kQueued);
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  for (const fs::path& created : {board.base_file("PTR"), board.base_file("IDX"),
                                  board.base_file("DAT"), board.messages() / "VX05.JNL"}) {
    EXPECT_EQ(owner_of(created), (Owner{0, 0})) << created;
  }
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
}

// A queue file of another user, which the run, now the door folder's owner, may read
// but gets no lease on: it cannot tell whether a writer still holds the file, says so
// under --verbose, and posts it.
TEST(RunByRoot, AQueueFileOfAnotherOwnerIsPostedWithoutTheWriterCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBoard board;
  give(board.door() / "SDMSG.1", {kBoardUser - 1, kBoardGroup - 1});
  const ProgramResult run = board.veldrix({"--verbose"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("veldrix: cannot tell whether another program has SDMSG.1 open for "
                         "writing: Permission denied; only --settle keeps a file still being "
                         "written from being posted\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
}

// Without a lease the run tells a change while it read the file by its size and time:
// one of another owner that a writer appends to meanwhile waits, and the next run posts
// it once, whole.
TEST(RunByRoot, AQueueFileOfAnotherOwnerThatGrewWhileReadWaitsForTheNextRun) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBoard board;
  const fs::path queued = board.door() / "SDMSG.1";
  give(queued, {kBoardUser - 1, kBoardGroup - 1});
  const TempDir capture;
  const RunningProgram running = board.start_in_door(
      VELDRIX_FAULT_RUNNER, {"pause", "read", "SDMSG.1", "1", "--verbose"}, capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
  std::ofstream(queued, std::ios::binary | std::ios::app) << "appended while read\r\n";
  fs::remove(board.door() / "PAUSED");
  const ProgramResult run = wait_program(running);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("veldrix: SDMSG.1 changed while it was read: the whole queue waits for "
                         "a later run\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(board.nothing_posted());
  EXPECT_TRUE(board.door_holds("SDMSG.1"));

  const ProgramResult next = board.veldrix();
  EXPECT_EQ(next.exit_status, 0) << next.err;
  const std::vector<PostedMessage> posted = read_base(board.messages(), 5).messages;
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].text.find("appended while read"), std::string::npos) << posted[0].text;
  EXPECT_FALSE(board.door_holds("SDMSG.1"));
}

// The user's door watched by root: its run becomes the user, in a child, and the watch
// stays root for the next folder's run.
TEST(RunByRoot, AWatchRunsEachFolderAsItsOwnerAndStaysRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBoard board;
  write_file(board.door() / "VELDRIX.RUN", "done\r\n");
  give(board.door() / "VELDRIX.RUN", {kBoardUser, kBoardGroup});
  const TempDir capture;
  const RunningProgram watch = board.start_in_door(VELDRIX_BINARY, {"--watch"}, capture);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(board.door() / "VELDRIX.RUN") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string status = read_text("/proc/" + std::to_string(watch.pid) + "/status");
  send_stop_signal(watch, SIGTERM);
  const ProgramResult ended = wait_program(watch);
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  EXPECT_NE(status.find("\nUid:\t0\t0\t0\t0\n"), std::string::npos) << status;
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
  for (const fs::path& created : {board.base_file("PTR"), board.messages() / "VX05.JNL"}) {
    EXPECT_EQ(owner_of(created), (Owner{kBoardUser, kBoardGroup})) << created;
  }
}

// Root's door folder, which stays root's run, renamed while the run waits before its
// removals and a link to another folder of root's, holding files of the same names, put
// at its path: the removals go to the folder the run started in.
TEST(RunByRoot, TheQueueIsRemovedFromTheFolderTheRunStartedIn) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootOnly vault;
  const fs::path other = vault.folder("other");
  for (int n = 1; n <= 3; ++n) write_message(other, n, {"Root", "Keep", "root's own\n"});
  const TinyBoard board(/*delete_after_posting=*/true);
  for (int n = 1; n <= 3; ++n) board.queue(n, kQueued);
  const fs::path moved = board.root() / "moved";

  const TempDir capture;
  const RunningProgram running =
      board.start_in_door(VELDRIX_FAULT_RUNNER, {"pause", "remove", "SDMSG.1", "1"}, capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
  fs::rename(board.door(), moved);
  fs::create_directory_symlink(other, board.door());
  fs::remove(moved / "PAUSED");  // the run goes on
  const ProgramResult run = wait_program(running);

  EXPECT_EQ(run.exit_status, 0) << run.err;
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "SDMSG." + std::to_string(n);
    EXPECT_TRUE(fs::exists(other / name)) << name << " of the other folder";
    EXPECT_FALSE(fs::exists(moved / name)) << name << " of the door";
  }
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 3u);
}

}  // namespace
}  // namespace veldrix::testing

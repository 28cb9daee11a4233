// Whole runs that meet a failing file operation, through the test-only runner that
// reaches the fault seam, or a file that is no text. A run posts its whole queue or
// nothing: whatever fails before its commit point leaves the base and the queue as
// they were, and the next run posts everything. A posted file that cannot be removed
// is never posted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "queued_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

struct FaultCase {
  const char* mode;       // fail or fail-from
  const char* operation;  // as the fault runner names them
  const char* file;
  int nth;
  int error;
  // The file the failure line names, in the board's folders, and what it says.
  const char* named_folder;  // host or msgs; "" for a file of the door, named alone
  const char* expected;
};

std::string folder_of(const QueuedBoard& board, std::string_view which) {
  if (which == "host") return board.host().string();
  return board.messages().string();
}

TEST(FailedRun, AnyFailureBeforeTheCommitPointLeavesBaseAndQueueAsTheyWere) {
  const FaultCase cases[] = {
      {"fail", "open", "VELDRIX.CFG", 1, EACCES, "", "cannot read VELDRIX.CFG: Permission denied"},
      {"fail", "read", "VELDRIX.CFG", 1, EIO, "", "cannot read VELDRIX.CFG: Input/output error"},
      {"fail", "size", "SFNODE.DAT", 1, EIO, "host", "SFNODE.DAT: Input/output error"},
      {"fail", "open", "SFNODE.DAT", 1, EACCES, "host", "SFNODE.DAT: Permission denied"},
      {"fail", "open", "SFMSG03.IDX", 1, EIO, "msgs", "SFMSG03.IDX: Input/output error"},
      {"fail", "size", "SFMSG03.DAT", 1, EIO, "msgs", "SFMSG03.DAT: Input/output error"},
      {"fail", "open", "SDMSG.2", 1, EACCES, "", "SDMSG.2: Permission denied"},
      {"fail", "size", "SDMSG.2", 1, EIO, "", "SDMSG.2: Input/output error"},
      {"fail", "read", "SDMSG.3", 1, EIO, "", "SDMSG.3: Input/output error"},
      {"fail", "write", "VX03.JNL", 1, ENOSPC, "msgs", "VX03.JNL: No space left on device"},
      {"fail", "sync", "VX03.JNL", 1, EIO, "msgs", "VX03.JNL: Input/output error"},
      {"fail", "write", "SFMSG03.DAT", 1, ENOSPC, "msgs", "SFMSG03.DAT: No space left on device"},
      {"fail", "write", "SFMSG03.IDX", 1, ENOSPC, "msgs", "SFMSG03.IDX: No space left on device"},
      {"fail", "sync", "SFMSG03.PTR", 1, EIO, "msgs", "SFMSG03.PTR: Input/output error"},
      {"fail", "sync", "VX03.JNL", 2, EIO, "msgs", "VX03.JNL: Input/output error"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.file + " #" + std::to_string(c.nth));
    const QueuedBoard board;
    const ProgramResult failed =
        board.run({c.mode, c.operation, c.file, std::to_string(c.nth), std::to_string(c.error)});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_TRUE(failed.err.starts_with("veldrix: ")) << failed.err;
    EXPECT_NE(failed.err.find(c.expected), std::string::npos) << failed.err;
    if (*c.named_folder != '\0') {
      EXPECT_NE(failed.err.find(folder_of(board, c.named_folder)), std::string::npos) << failed.err;
    }
    EXPECT_TRUE(board.base_as_before());
    EXPECT_TRUE(board.queue_as_before());

    const ProgramResult next = board.run();
    EXPECT_EQ(next.exit_status, 0);
    EXPECT_EQ(next.err, "");
    board.expect_everything_posted_once();
    EXPECT_EQ(board.queued_count(), 0);
  }
}

// A line of megabytes, in a message file's head or in the settings, is read no further
// than the reader's bound (64 KiB) and fails the run as a file it cannot read would;
// with the file put right, the next run posts the whole queue.
TEST(FailedRun, ALineOfMegabytesFailsTheRunAndPostsNothing) {
  const std::string overlong(std::size_t{4} << 20, 'x');
  const struct {
    const char* file;
    std::string contents;
  } cases[] = {
      {"SDMSG.2", "1\r\n" + overlong + "\r\nline 3\r\nline 4\r\nSubject\r\nL6\r\nHi\r\n"},
      {"VELDRIX.CFG", overlong + "\r\nthe lines after it rescue nothing\r\n"},
  };
  const std::string reason = ": a line is longer than 64 KiB: not a text file\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QueuedBoard board;
    const std::filesystem::path path = board.door() / c.file;
    const Bytes sound = read_file(path);
    write_file(path, c.contents);

    const ProgramResult failed = board.run();
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "veldrix: cannot read " + std::string(c.file) + reason);
    EXPECT_TRUE(board.base_as_before());
    EXPECT_EQ(board.queued_count(), kQueued);
    if (std::string_view(c.file) == "VELDRIX.CFG") {
      const ProgramResult base = run_program(VELDRIX_BASE_BINARY, {"check", "3"}, board.door());
      EXPECT_EQ(base.exit_status, 2);
      EXPECT_EQ(base.err, "veldrix-base: cannot read VELDRIX.CFG" + reason);
    }

    write_file(path, sound);
    const ProgramResult next = board.run();
    EXPECT_EQ(next.exit_status, 0) << next.err;
    board.expect_everything_posted_once();
  }
}

TEST(FailedRun, ARollbackThatFailsTooIsFinishedByTheNextRun) {
  const QueuedBoard board;
  // The .DAT's fourth operation is the run's one write to it (after its open and two
  // size look-ups), which puts down part of its bytes; cutting them back fails as well.
  const ProgramResult failed =
      board.run({"fail-from", "*", "SFMSG03.DAT", "4", std::to_string(EIO)});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "veldrix: cannot post SDMSG.1 to SDMSG.3: " + board.base_file("DAT") +
                            ": Input/output error; could not undo the partial post of " +
                            board.base_file("DAT") + ", which the next run cuts back\n");
  EXPECT_FALSE(board.base_as_before());
  EXPECT_TRUE(board.queue_as_before());

  const ProgramResult next = board.run();
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.err, "veldrix: recovered: an interrupted run had posted nothing; cut its own "
                      "bytes back from the base\n");
  board.expect_everything_posted_once();
  EXPECT_EQ(board.queued_count(), 0);
}

TEST(FailedRemoval, IsReportedAndTheFileIsNeverPostedAgain) {
  const QueuedBoard board;
  const ProgramResult posted = board.run({"fail", "remove", "SDMSG.2", "1", std::to_string(EACCES)});
  EXPECT_EQ(posted.exit_status, 1);
  EXPECT_EQ(posted.err, "veldrix: cannot remove " + board.queue_file(2).string() +
                            " (posted as message 3): Permission denied; it will not be posted "
                            "again\n");
  board.expect_everything_posted_once();
  EXPECT_FALSE(std::filesystem::exists(board.queue_file(1)));
  EXPECT_TRUE(std::filesystem::exists(board.queue_file(2)));
  EXPECT_FALSE(std::filesystem::exists(board.queue_file(3)));
  const std::vector<Bytes> base_after = board.base_files();

  // Still not removable: said again, and not posted again.
  const ProgramResult still = board.run({"fail", "remove", "SDMSG.2", "1", std::to_string(EROFS)});
  EXPECT_EQ(still.exit_status, 1);
  EXPECT_NE(still.err.find("cannot remove " + board.queue_file(2).string() +
                           " (posted as message 3): Read-only file system"),
            std::string::npos)
      << still.err;
  EXPECT_EQ(board.base_files(), base_after);

  // Removable at last: removed, and the base stays as it was.
  const ProgramResult cleared = board.run();
  EXPECT_EQ(cleared.exit_status, 0);
  EXPECT_EQ(board.base_files(), base_after);
  EXPECT_FALSE(std::filesystem::exists(board.queue_file(2)));
  EXPECT_EQ(board.run().err, "") << "nothing left to finish";
}

TEST(FailedRemoval, AFileWrittenAnewUnderThatNameIsANewMessage) {
  const QueuedBoard board;
  ASSERT_EQ(board.run({"fail", "remove", "SDMSG.1", "1", std::to_string(EACCES)}).exit_status, 1);
  const std::vector<Bytes> base_after = board.base_files();
  // The door queues a new SDMSG.1 where the unremovable one stood.
  std::filesystem::remove(board.queue_file(1));
  write_message(board.door(), 1, {"Cy", "Fresh", "a new message\n"});

  const ProgramResult next = board.run();
  EXPECT_EQ(next.exit_status, 0) << next.err;
  const BaseContents base = read_base(board.messages(), kConference);
  ASSERT_EQ(base.messages.size(), 1u + kQueued + 1);
  EXPECT_EQ(base.messages.back().subject, "Fresh");
  EXPECT_EQ(board.queued_count(), 0);
}

TEST(FailedRemoval, WithTheFileStillThereTheQueueGoesOnPastIt) {
  const QueuedBoard board;
  ASSERT_EQ(board.run({"fail", "remove", "SDMSG.1", "1", std::to_string(EACCES)}).exit_status, 1);
  // The door queues two more behind the one that stayed, as SDMSG.2 and SDMSG.3.
  write_message(board.door(), 2, {"Dee", "Second round", "two\n"});
  write_message(board.door(), 3, {"Dee", "Second round", "three\n"});
  const ProgramResult next = board.run({"fail", "remove", "SDMSG.1", "1", std::to_string(EACCES)});
  EXPECT_EQ(next.exit_status, 1);
  const BaseContents base = read_base(board.messages(), kConference);
  EXPECT_EQ(base.messages.size(), 1u + kQueued + 2) << "SDMSG.1 once, SDMSG.2 and .3 anew";
  EXPECT_EQ(board.queued_count(), 1);
}

}  // namespace
}  // namespace veldrix::testing

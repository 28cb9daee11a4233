// Whole runs that meet a failing file operation, through the test-only runner that
// reaches the fault seam. A run posts its whole queue or nothing: whatever fails
// before its commit point leaves the base and the queue as they were, and the next
// run posts everything. A posted file that cannot be removed is never posted again.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

constexpr int kConference = 3;
constexpr int kQueued = 3;

std::string queued_text(int n) { return "queued message " + std::to_string(n) + "\n"; }

// A door whose base already holds one message, with SDMSG.1 to SDMSG.3 queued and the
// delete option on.
class QueuedBoard {
 public:
  QueuedBoard() {
    write_settings(door(), {.host = host().string(), .conference = std::to_string(kConference),
                            .delete_option = "Y"});
    write_node(host(), messages().string());
    std::filesystem::create_directory(messages());
    write_message(door(), 1, {"Ann", "Earlier", "posted before\n"});
    EXPECT_EQ(run_program(VELDRIX_BINARY, {}, door()).exit_status, 0);
    for (int n = 1; n <= kQueued; ++n) write_message(door(), n, {"Bob", "Queued", queued_text(n)});
    base_before_ = base_files();
    queue_before_ = queue_files();
  }

  std::filesystem::path door() const { return root_ / "door"; }
  std::filesystem::path host() const { return root_ / "host"; }
  std::filesystem::path messages() const { return root_ / "msgs"; }
  std::string base_file(const char* extension) const {
    return (messages() / ("SFMSG03." + std::string(extension))).string();
  }
  std::filesystem::path queue_file(int n) const {
    return door() / ("SDMSG." + std::to_string(n));
  }
  std::vector<Bytes> base_files() const {
    return {read_file(base_file("PTR")), read_file(base_file("IDX")), read_file(base_file("DAT"))};
  }
  bool base_as_before() const { return base_files() == base_before_; }

  // The door left the queue; nothing of it is gone or changed.
  bool queue_as_before() const { return queue_files() == queue_before_ && queued_count() == kQueued; }
  int queued_count() const {
    int count = 0;
    for (int n = 1; n <= kQueued; ++n) count += std::filesystem::exists(queue_file(n)) ? 1 : 0;
    return count;
  }

  // The base is sound and holds the earlier message and the queued ones, each once.
  void expect_everything_posted_once() const {
    const BaseContents base = read_base(messages(), kConference);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), 1u + kQueued);
    for (int n = 1; n <= kQueued; ++n) {
      std::string text = queued_text(n);
      text.back() = '\x01';
      EXPECT_TRUE(base.messages[n].text.starts_with(text)) << base.messages[n].text;
    }
  }

  ProgramResult run(const std::vector<std::string>& fault = {}) const {
    if (fault.empty()) return run_program(VELDRIX_BINARY, {}, door());
    return run_program(VELDRIX_FAULT_RUNNER, fault, door());
  }

 private:
  std::vector<Bytes> queue_files() const {
    std::vector<Bytes> files;
    for (int n = 1; n <= kQueued; ++n) files.push_back(read_file(queue_file(n)));
    return files;
  }

  TempDir root_;
  std::vector<Bytes> base_before_;
  std::vector<Bytes> queue_before_;
};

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

TEST(FailedRun, ARollbackThatFailsTooIsFinishedByTheNextRun) {
  const QueuedBoard board;
  // The .DAT's third operation is the run's one write to it, which puts down half its
  // bytes; cutting it back fails as well.
  const ProgramResult failed =
      board.run({"fail-from", "*", "SFMSG03.DAT", "3", std::to_string(EIO)});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "veldrix: cannot post SDMSG.1 to SDMSG.3: " + board.base_file("DAT") +
                            ": Input/output error; could not undo the partial post of " +
                            board.base_file("DAT") + ", which the next run cuts back\n");
  EXPECT_FALSE(board.base_as_before());
  EXPECT_TRUE(board.queue_as_before());

  const ProgramResult next = board.run();
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_EQ(next.err, "veldrix: recovered: an interrupted run had posted nothing; cut the "
                      "base back to what it was before that run\n");
  board.expect_everything_posted_once();
  EXPECT_EQ(board.queued_count(), 0);
}

TEST(FailedRun, AFileSizeLimitIsAWriteErrorThatRollsBack) {
  const QueuedBoard board;
  // Room for the first text block of message 1 and half of its second.
  const auto limit = std::filesystem::file_size(board.base_file("DAT")) + 128 + 64;
  const ProgramResult run = run_program(
      "/usr/bin/prlimit", {"--fsize=" + std::to_string(limit), VELDRIX_BINARY}, board.door());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "veldrix: cannot post SDMSG.1 to SDMSG.3: " + board.base_file("DAT") +
                         ": File too large\n");
  EXPECT_TRUE(board.base_as_before());
  EXPECT_TRUE(board.queue_as_before());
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

// What stands in place of a file that the run reads or writes.
struct Stand_in {
  const char* file;  // in the door, the host folder or the message folder
  const char* folder;
  bool fifo;  // else a link to /dev/null, a device
};

TEST(RefusedInput, AFifoOrADeviceInPlaceOfAFileFailsTheRunWithoutBlocking) {
  const Stand_in cases[] = {
      {"SDMSG.2", "door", true},       {"SDMSG.1", "door", false},
      {"VELDRIX.CFG", "door", true},   {"SFNODE.DAT", "host", true},
      {"SFMCONF.DAT", "host", true},   {"SFMSG03.DAT", "msgs", true},
      {"SFMSG03.IDX", "msgs", false},  {"VX03.JNL", "msgs", true},
  };
  for (const Stand_in& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a device"));
    const QueuedBoard board;
    const std::filesystem::path folder = c.folder == std::string_view("door")   ? board.door()
                                         : c.folder == std::string_view("host") ? board.host()
                                                                                : board.messages();
    const std::filesystem::path path = folder / c.file;
    // The base as it must stay, the stand-in read as missing.
    std::vector<Bytes> base_before = board.base_files();
    const char* const extensions[] = {"PTR", "IDX", "DAT"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (board.base_file(extensions[i]) == path.string()) base_before[i].clear();
    }
    std::filesystem::remove(path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink("/dev/null", path);
    }
    const ProgramResult run = board.run();
    std::filesystem::remove(path);  // reading a FIFO here would block the test
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(std::string(c.file) + ": not a regular file"), std::string::npos)
        << run.err;
    EXPECT_EQ(board.base_files(), base_before);
    EXPECT_EQ(board.queued_count(), kQueued - (std::string_view(c.file).starts_with("SDMSG") ? 1 : 0));
  }
}

TEST(StoppedRun, BeforeTheCommitPointNothingIsPostedAfterItEverythingIsFinished) {
  struct Case {
    const char* operation;
    const char* file;
    bool committed;
  };
  for (const Case c : {Case{"read", "SDMSG.2", false}, Case{"write", "SFMSG03.DAT", false},
                       Case{"sync", "SFMSG03.IDX", false}, Case{"remove", "SDMSG.1", true}}) {
    SCOPED_TRACE(std::string("held at ") + c.operation + " " + c.file);
    const QueuedBoard board;
    const TempDir capture;
    const RunningProgram running = start_program(
        VELDRIX_FAULT_RUNNER, {"pause", c.operation, c.file, "1"}, board.door(), capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    ::kill(running.pid, SIGTERM);
    const ProgramResult run = wait_program(running);
    std::filesystem::remove(board.door() / "PAUSED");
    if (c.committed) {
      EXPECT_EQ(run.exit_status, 0);
      board.expect_everything_posted_once();
      EXPECT_EQ(board.queued_count(), 0);
    } else {
      EXPECT_EQ(run.exit_status, 128 + SIGTERM);
      EXPECT_TRUE(board.base_as_before());
      EXPECT_TRUE(board.queue_as_before());
    }
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace veldrix::testing

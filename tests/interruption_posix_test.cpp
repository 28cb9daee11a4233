// Whole runs that meet what POSIX alone makes: a file-size limit (prlimit), a FIFO or a
// device in place of a file, SIGTERM while the run is held at a chosen operation, and
// the read leases of a stopped run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "queued_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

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
  expect_stops_at_held_operations([](const RunningProgram& running) { send_stop_signal(running, SIGTERM); },
                                  128 + SIGTERM);
}

// The door opens a queue file to write it while the run holds its read lease, and the
// run is stopped while it is slow to get on (held in that file's read, as a slow disk
// would hold it): the door gets the file at once, not once the run has closed it or
// the kernel's lease-break-time (45 s) has passed.
TEST(StoppedRun, GivesItsReadLeasesBackAtOnce) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const QueuedBoard board;
  const TempDir capture;
  const RunningProgram running = start_program(
      VELDRIX_FAULT_RUNNER, {"hold", "read", "SDMSG.2", "1"}, board.door(), capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
  const std::filesystem::path held = board.queue_file(2);
  std::future<steady_clock::time_point> door_open = std::async(std::launch::async, [&held] {
    const int file = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
    const steady_clock::time_point opened = steady_clock::now();
    if (file >= 0) ::close(file);
    return opened;
  });
  const bool waits_on_lease = door_open.wait_for(milliseconds(300)) == std::future_status::timeout;
  const steady_clock::time_point stopped = steady_clock::now();
  // Sent again every 200 ms while the door waits, since ThreadSanitizer's runtime now
  // and then loses a signal (send_stop_signal() would wait for the run to end).
  bool opened_in_time = false;
  for (int sent = 0; sent < 25 && !opened_in_time; ++sent) {
    ::kill(running.pid, SIGTERM);
    opened_in_time = door_open.wait_for(milliseconds(200)) == std::future_status::ready;
  }
  const bool run_still_held = still_running(running);
  std::filesystem::remove(board.door() / "PAUSED");
  const ProgramResult run = wait_program(running);
  const steady_clock::time_point opened = door_open.get();
  if (!waits_on_lease) {
    GTEST_SKIP() << "needs a read lease (F_SETLEASE) on the queue file, which this file system "
                    "does not grant: the door's open did not wait for one";
  }
  EXPECT_TRUE(opened_in_time);
  EXPECT_TRUE(run_still_held);
  const auto waited = std::chrono::duration_cast<milliseconds>(opened - stopped).count();
  std::printf("[ lease    ] the door's open came %lld ms after the stop signal\n",
              static_cast<long long>(waited));
  ::testing::Test::RecordProperty("door_open_after_stop_ms", static_cast<int>(waited));
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  EXPECT_TRUE(board.base_as_before());
  EXPECT_TRUE(board.queue_as_before());
}

}  // namespace
}  // namespace veldrix::testing

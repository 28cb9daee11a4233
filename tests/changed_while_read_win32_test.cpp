// The Windows side of a door's session that opens a queue file for writing while the
// run reads it (changed_while_read_posix_test on Linux, where that open waits for the
// run's lease): the run's open denied write sharing, so the writer's open fails at once
// while the run has the file, there is no waiting writer to append after the run, and
// the run posts the file as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

TEST(ChangedWhileRead, AWritersOpenFailsWhileTheRunReadsTheFile) {
  const TinyBoard board(/*delete_after_posting=*/true);
  std::vector<std::string> queued;
  for (int n = 1; n <= 3; ++n) {
    queued.push_back("SDMSG." + std::to_string(n));
    board.queue(n, {"Sysop", queued.back(), "Hi\n"});
  }
  const TempDir capture;
  const RunningProgram running =
      board.start_in_door(VELDRIX_FAULT_RUNNER, {"pause", "read", "SDMSG.2", "1"}, capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
  const HANDLE writer = ::CreateFileW((board.door() / "SDMSG.2").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = ::GetLastError();
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  fs::remove(board.door() / "PAUSED");
  const ProgramResult run = wait_program(running);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(board.posted_subjects(), queued);
  for (const std::string& name : queued) EXPECT_FALSE(board.door_holds(name)) << name;
}

}  // namespace
}  // namespace veldrix::testing

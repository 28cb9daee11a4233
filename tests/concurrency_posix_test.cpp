// A run waiting for a lock, stopped by a POSIX signal.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "board.h"
#include "concurrent_doors.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ConcurrentRuns, AStopSignalEndsEitherLockWaitAtOnceHavingChangedNothing) {
  struct Case {
    const char* held;  // the door's folder, or the base's
    int signal;
  };
  for (const Case c : {Case{"door", SIGTERM}, Case{"door", SIGINT}, Case{"msgs", SIGTERM},
                       Case{"msgs", SIGHUP}}) {
    SCOPED_TRACE(std::string(c.held) + " " + ::strsignal(c.signal));
    const DoorAndBase board;
    OtherRunsLock other(board.root / c.held);
    ASSERT_TRUE(other.held());
    const TempDir capture;
    const RunningProgram running = start_program(VELDRIX_BINARY, {}, board.door(), capture);
    std::this_thread::sleep_for(150ms);
    const auto signalled = Clock::now();
    ::kill(running.pid, c.signal);
    const ProgramResult run = wait_program(running);
    EXPECT_LT(Clock::now() - signalled, 2s);
    EXPECT_EQ(run.exit_status, 128 + c.signal);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::exists(board.door() / "SDMSG.1"));
    EXPECT_TRUE(std::filesystem::is_empty(board.messages())) << "no base file, no record";
  }
}

}  // namespace
}  // namespace veldrix::testing

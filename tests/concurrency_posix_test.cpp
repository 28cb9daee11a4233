// A run waiting for a lock, stopped by a POSIX signal.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// Whether the program catches `signal` (its handler is in place) within `wait`, as its
// /proc status tells. A program slow to start, as under a sanitizer on a busy machine,
// would otherwise meet the signal before its handler, and the default action would end
// it just as the test expects, whether its lock wait heeds a stop or not.
bool catches_within(const RunningProgram& running, int signal, std::chrono::milliseconds wait) {
  const std::string status_path = "/proc/" + std::to_string(running.pid) + "/status";
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (const auto until = Clock::now() + wait; Clock::now() < until;) {
    const std::string status = read_text(status_path);
    const std::size_t at = status.find("\nSigCgt:\t");
    if (at != std::string::npos &&
        (std::stoull(status.substr(at + 9, 16), nullptr, 16) & bit) != 0) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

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
    ASSERT_TRUE(catches_within(running, c.signal, 10s));
    std::this_thread::sleep_for(150ms);  // on to its wait for the lock
    const auto signalled = Clock::now();
    send_stop_signal(running, c.signal);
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

// A run killed anywhere: right after the kill, whoever walks the index finds every
// indexed message whole; the next run then leaves the base exactly as an uninterrupted
// run would have, with every queued message posted once and its file removed. Here the
// run is killed before each of its seam operations in turn; crash_syscall_posix_test
// kills it at each system call it makes.
#include <gtest/gtest.h>

#include <string>

#include "crash_support.h"

namespace veldrix::testing {
namespace {

class KilledAtEachSeamOperation : public ::testing::TestWithParam<BaseCase> {};

TEST_P(KilledAtEachSeamOperation, LeavesWholeMessagesAndTheNextRunFinishesIt) {
  const BaseBytes earlier = base_with_messages(GetParam().earlier_messages);
  const BaseBytes uninterrupted = uninterrupted_run(earlier);
  const int operations = CrashBoard(earlier).seam_operations();
  ASSERT_GT(operations, 0);
  Tally tally;
  for (int k = 1; k <= operations && tally.failed < kMostFailedPoints; ++k) {
    SCOPED_TRACE("killed before seam operation " + std::to_string(k) + " of " +
                 std::to_string(operations));
    const CrashBoard board(earlier);
    ASSERT_EQ(board.killed_at(k).exit_status, kKilled);
    check_after_kill(board, uninterrupted, tally);
  }
  tally.report(GetParam().name);
  EXPECT_EQ(tally.failed, 0) << tally.summary();
  // The kills did land inside the transaction, on both sides of its commit point.
  EXPECT_GT(tally.records["pending"], 0) << tally.summary();
  EXPECT_GT(tally.records["committed"], 0) << tally.summary();
}

INSTANTIATE_TEST_SUITE_P(Crash, KilledAtEachSeamOperation, ::testing::ValuesIn(kBaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrix::testing

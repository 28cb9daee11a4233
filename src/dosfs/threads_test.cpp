#include "dosfs/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace veldrix::dosfs {
namespace {

// Every task runs exactly once, whatever the number of threads against the tasks, and
// run_spread returns only after the last.
TEST(RunSpread, RunsEachTaskOnceAndReturnsAfterAll) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      SCOPED_TRACE(std::to_string(count) + " tasks on " + std::to_string(threads) + " threads");
      std::vector<std::atomic<int>> runs(count);
      run_spread(count, threads, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
    }
  }
}

TEST(RunSpread, OneThreadRunsTheTasksInOrderOnTheCallingThread) {
  std::vector<std::size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  run_spread(5, 1, [&](std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace veldrix::dosfs

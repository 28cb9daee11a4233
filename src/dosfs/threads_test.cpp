#include "dosfs/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A task's number is waited for until that task has run, whichever thread takes it and
// however long it takes, and the tasks still handed over when the threads end all run.
TEST(TaskThreads, WaitsForEachTaskByItsNumberAndRunsTheRestBeforeEnding) {
  std::vector<std::atomic<int>> runs(64);
  {
    TaskThreads threads(3);
    std::vector<std::size_t> numbers;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      numbers.push_back(threads.hand_over([&runs, i] {
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs[i].fetch_add(1);
      }));
    }
    for (const std::size_t i : {std::size_t{32}, std::size_t{0}, std::size_t{48}}) {
      threads.wait_for(numbers[i]);
      EXPECT_EQ(runs[i].load(), 1) << "task " << i << " was not run when its wait ended";
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
}

// Where there are threads, the caller goes on while a task runs: the reading ahead
// relies on it to parse one window while the next is read.
TEST(TaskThreads, RunsATaskWhileTheCallerGoesOn) {
  if (!spreads_over_threads()) GTEST_SKIP() << "no threads beside the calling one here";
  TaskThreads threads(1);
  std::atomic<bool> go{false};
  std::atomic<bool> ran{false};
  const std::size_t task = threads.hand_over([&] {
    while (!go.load()) std::this_thread::yield();
    ran.store(true);
  });
  EXPECT_NE(task, 0u);
  EXPECT_FALSE(ran.load());
  go.store(true);
  threads.wait_for(task);
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace veldrix::dosfs

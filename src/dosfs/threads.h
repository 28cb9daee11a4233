// Work spread over threads, for what waits on the disk and overlaps well: the removals
// of a long queue, each of which waits while the system frees the file's blocks, and
// the reading of its files ahead of their parse, each of which may wait for the disk. On
// POSIX the threads are std::thread, which take none of the stop signals: those stay
// with the run's own thread. On Windows everything runs on the calling thread (the
// i686 build's thread model has no std::thread, nor std::mutex).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace veldrix::dosfs {

// Runs task(0) to task(count - 1), each once and in no set order, on the calling thread
// and up to `threads` - 1 others, and returns once all have run. A thread that cannot
// be started leaves its share to the others. `task` must not throw.
void run_spread(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

// Whether run_spread() starts threads beside the calling one here at all.
bool spreads_over_threads();

// Threads that take the tasks handed to them in the order handed over, while the caller
// goes on, for as long as it lives: for work that runs ahead of the caller, started
// once rather than for each batch. Where run_spread() has no threads beside the
// calling one, or none could be started, each task runs at once on the calling thread.
class TaskThreads {
 public:
  explicit TaskThreads(std::size_t threads);
  // Runs what is still handed over, then ends the threads.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Hands `task` over: its number, from 1 on, or 0 when it has run already. `task`
  // must not throw.
  std::size_t hand_over(std::function<void()> task);
  // Returns once the task of that number has run (at once for 0).
  void wait_for(std::size_t task);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// Keeps the other threads of run_spread() out for as long as it lives, for what they
// share (the fault seam's hooks); the thread that holds one may take it again.
class OneThreadAtATime {
 public:
  OneThreadAtATime();
  ~OneThreadAtATime();
  OneThreadAtATime(const OneThreadAtATime&) = delete;
  OneThreadAtATime& operator=(const OneThreadAtATime&) = delete;
};

}  // namespace veldrix::dosfs

#include "dosfs/threads.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace veldrix::dosfs {
namespace {

// Whose turn it is, and how many times its thread has taken it. The others wait on a
// condition variable rather than a mutex: a thread waiting there still runs a stop
// signal's handler at once, even under ThreadSanitizer, which holds a signal back from
// a thread stuck in a mutex's lock (a test's hook may keep the turn for seconds).
struct Turn {
  std::mutex mutex;
  std::condition_variable free;
  std::thread::id holder;
  int depth = 0;
};

Turn& turn() {
  static Turn shared;
  return shared;
}

// Blocks every signal on this thread while it lives, so that the threads started
// meanwhile inherit none: a stop signal goes to the run's own thread, as before.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

void run_spread(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
  };
  std::vector<std::thread> others;
  {
    const SignalsBlocked blocked;
    const std::size_t wanted = std::min(threads, count);
    others.reserve(wanted > 0 ? wanted - 1 : 0);
    try {
      while (others.size() + 1 < wanted) others.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those started, and this one, do the rest.
    }
  }
  work();
  for (std::thread& thread : others) thread.join();
}

bool spreads_over_threads() { return true; }

// The tasks waiting, numbered as handed over, and which of them have run; the threads
// wait on `work`, a caller on `done`.
struct TaskThreads::Shared {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::deque<std::function<void()>> waiting;
  std::size_t taken = 0;      // the number of the last task a thread took
  std::vector<bool> has_run;  // by number - 1
  std::size_t waited_for = 0;  // the task a caller waits for, 0 for none
  bool ending = false;
  std::vector<std::thread> threads;

  void take_tasks() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return ending || !waiting.empty(); });
      if (waiting.empty()) return;
      const std::function<void()> task = std::move(waiting.front());
      waiting.pop_front();
      const std::size_t number = ++taken;
      lock.unlock();
      task();
      lock.lock();
      has_run[number - 1] = true;
      if (waited_for == number) done.notify_all();
    }
  }
};

TaskThreads::TaskThreads(std::size_t threads) : shared_(std::make_unique<Shared>()) {
  const SignalsBlocked blocked;
  try {
    while (shared_->threads.size() < threads) {
      shared_->threads.emplace_back([shared = shared_.get()] { shared->take_tasks(); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those started take every task, or, with none, the caller.
  }
}

TaskThreads::~TaskThreads() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->work.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

std::size_t TaskThreads::hand_over(std::function<void()> task) {
  if (shared_->threads.empty()) {
    task();
    return 0;
  }
  std::size_t number;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->waiting.push_back(std::move(task));
    shared_->has_run.push_back(false);
    number = shared_->has_run.size();
  }
  shared_->work.notify_one();
  return number;
}

void TaskThreads::wait_for(std::size_t task) {
  if (task == 0) return;
  std::unique_lock lock(shared_->mutex);
  shared_->waited_for = task;
  shared_->done.wait(lock, [&] { return shared_->has_run[task - 1]; });
  shared_->waited_for = 0;
}

OneThreadAtATime::OneThreadAtATime() {
  Turn& shared = turn();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(shared.mutex);
  shared.free.wait(lock, [&] { return shared.depth == 0 || shared.holder == self; });
  shared.holder = self;
  ++shared.depth;
}

OneThreadAtATime::~OneThreadAtATime() {
  Turn& shared = turn();
  {
    const std::lock_guard lock(shared.mutex);
    if (--shared.depth > 0) return;
    shared.holder = {};
  }
  shared.free.notify_one();
}

}  // namespace veldrix::dosfs

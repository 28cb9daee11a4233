// DOS runs one program on one thread: every task runs on the calling one.
#include "dosfs/threads.h"

namespace veldrix::dosfs {

void run_spread(std::size_t count, std::size_t, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = 0; i < count; ++i) task(i);
}

bool spreads_over_threads() { return false; }

struct TaskThreads::Shared {};

TaskThreads::TaskThreads(std::size_t) {}
TaskThreads::~TaskThreads() = default;

std::size_t TaskThreads::hand_over(std::function<void()> task) {
  task();
  return 0;
}

void TaskThreads::wait_for(std::size_t) {}

OneThreadAtATime::OneThreadAtATime() = default;
OneThreadAtATime::~OneThreadAtATime() = default;

}  // namespace veldrix::dosfs

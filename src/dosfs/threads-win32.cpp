// No threads here: the i686 build's thread model (win32) has no std::thread, and both
// Windows builds share this platform layer, so every task runs on the calling thread.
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

// With one thread there is no other to keep out.
OneThreadAtATime::OneThreadAtATime() = default;
OneThreadAtATime::~OneThreadAtATime() = default;

}  // namespace veldrix::dosfs

// DOS runs one program on one thread: every task runs on the calling one.
#include "dosfs/threads.h"

namespace veldrix::dosfs {

void run_spread(std::size_t count, std::size_t, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = 0; i < count; ++i) task(i);
}

bool spreads_over_threads() { return false; }

// Made by the plain ReadAhead of read_ahead-dos.cpp, which hands it no task.
struct TaskThreads::Shared {};
TaskThreads::TaskThreads(std::size_t) {}
TaskThreads::~TaskThreads() = default;

OneThreadAtATime::OneThreadAtATime() = default;
OneThreadAtATime::~OneThreadAtATime() = default;

}  // namespace veldrix::dosfs

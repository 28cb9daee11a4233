#include "dosfs/threads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace veldrix::dosfs {
namespace {

std::recursive_mutex& one_at_a_time() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

void run_spread(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
  };
  std::vector<std::thread> others;
  const std::size_t wanted = std::min(threads, count);
  others.reserve(wanted > 0 ? wanted - 1 : 0);
  try {
    while (others.size() + 1 < wanted) others.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started, and this one, do the rest.
  }
  work();
  for (std::thread& thread : others) thread.join();
}

bool spreads_over_threads() { return true; }

OneThreadAtATime::OneThreadAtATime() { one_at_a_time().lock(); }
OneThreadAtATime::~OneThreadAtATime() { one_at_a_time().unlock(); }

}  // namespace veldrix::dosfs

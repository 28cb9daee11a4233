#include "dosfs/signals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "dosfs/posix_calls.h"

namespace veldrix::dosfs {
namespace {

// Atomic rather than a volatile sig_atomic_t: another thread than the handler's may look
// at it (a removal's thread, in a test's hook). Lock-free, so that a handler may write it.
std::atomic<int> first_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_stop(int number) {
  int none = 0;
  first_stop_signal.compare_exchange_strong(none, number, std::memory_order_relaxed);
  // A stopped run posts nothing it has read since: a door waiting to write one of its
  // files need not wait for the run to get round to closing it.
  posix::give_back_read_leases();
}

void install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) install(number, note_stop);
  install(SIGXFSZ, SIG_IGN);
  // A writer opening a queue file that we hold a read lease on breaks it with SIGIO,
  // which would end the run: we give the lease back by closing the file anyway (at
  // once when the run is stopped).
  install(SIGIO, SIG_IGN);
}

int stop_signal() { return first_stop_signal.load(std::memory_order_relaxed); }

void note_stop_signal(int number) {
  int none = 0;
  first_stop_signal.compare_exchange_strong(none, number);
}

}  // namespace veldrix::dosfs

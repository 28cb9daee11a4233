#include "dosfs/signals.h"

#include <signal.h>

#include <initializer_list>

namespace veldrix::dosfs {
namespace {

volatile sig_atomic_t first_stop_signal = 0;

void note_stop(int number) {
  if (first_stop_signal == 0) first_stop_signal = number;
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
  // which would end the run: we give the lease back by closing the file anyway.
  install(SIGIO, SIG_IGN);
}

int stop_signal() { return first_stop_signal; }

}  // namespace veldrix::dosfs

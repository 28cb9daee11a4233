// Ctrl-C and Ctrl-Break stand for the stop signals: int 23h counts them and lets DOS
// go on, so that the run stops where it may; a critical error (int 24h: a drive not
// ready, a write-protected disk) fails the call that met it, which the run reports,
// instead of DOS's prompt.
#include "dosfs/signals.h"

#include <csignal>

#include "dosrt/dos_calls.h"

namespace veldrix::dosfs {

void install_stop_signals() { dos_install_stop_handlers(); }

namespace {

int noted_stop = 0;

}  // namespace

int stop_signal() { return dos_break_count() != 0 ? SIGINT : noted_stop; }

void note_stop_signal(int number) {
  if (noted_stop == 0) noted_stop = number;
}

}  // namespace veldrix::dosfs

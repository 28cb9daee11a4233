// On Windows the stop events come from the console, each on a thread of its own:
// Ctrl-C counts as SIGINT (2), Ctrl-Break as SIGBREAK (21), and closing the console,
// logging off or shutting down as SIGHUP (1), so that the exit status is 128 plus that
// number as on Linux. Windows has no SIGTERM to catch and no file-size signal.
#include "dosfs/signals.h"

#include <windows.h>

#include <atomic>

namespace veldrix::dosfs {
namespace {

constexpr int kInterrupt = 2;
constexpr int kBreak = 21;
constexpr int kHangUp = 1;

// For a closed console Windows ends the process once the handler returns, and at the
// latest after some five seconds: the handler holds it that long, for the run to roll
// back what it appended and end by itself.
constexpr DWORD kRollbackRoomMilliseconds = 4500;

std::atomic<int> first_stop_signal{0};

void note_stop(int number) {
  int none = 0;
  first_stop_signal.compare_exchange_strong(none, number);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      note_stop(kInterrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
      note_stop(kBreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      note_stop(kHangUp);
      ::Sleep(kRollbackRoomMilliseconds);  // a run that ends first takes this thread with it
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_stop_signals() {
  // An unattended run must never stop at a dialog box for a drive without a disk.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A run started in a process group of its own (start /b) inherits Ctrl-C switched
  // off; on Linux a handler is installed over an inherited "ignore" too.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

int stop_signal() { return first_stop_signal.load(); }

void note_stop_signal(int number) {
  int none = 0;
  first_stop_signal.compare_exchange_strong(none, number);
}

}  // namespace veldrix::dosfs

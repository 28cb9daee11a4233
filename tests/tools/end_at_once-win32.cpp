// Windows has no SIGKILL; TerminateProcess is its counterpart, and the exit code is
// the one a killed POSIX process reports.
#include "end_at_once.h"

#include <windows.h>

#include <cstdlib>

namespace veldrix::testing {

void end_at_once() {
  ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
  std::_Exit(128 + 9);  // not reached: the process ends within the call
}

}  // namespace veldrix::testing

#include "end_at_once.h"

#include <csignal>
#include <cstdlib>

namespace veldrix::testing {

void end_at_once() {
  std::raise(SIGKILL);
  std::_Exit(128 + 9);  // not reached: SIGKILL cannot be caught
}

}  // namespace veldrix::testing

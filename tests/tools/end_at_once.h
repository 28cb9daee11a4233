// The fault runner's kill: the process ends on the spot, as by SIGKILL, with no
// handler run and nothing flushed or closed by itself.
#pragma once

namespace veldrix::testing {

// The exit status the tests see: 128 + 9, as for SIGKILL on POSIX.
[[noreturn]] void end_at_once();

}  // namespace veldrix::testing

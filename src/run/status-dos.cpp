// The DOS program has no --status: DOS keeps VELDRIX.EXE within one code segment, and
// the sysop there runs VXCHECK.EXE for what `veldrix --status` tells elsewhere. An
// argument "--status" stays the usage error it always was.
#include "run/status.h"

namespace veldrix::run {

std::optional<int> answer_status_request(int, char**) { return std::nullopt; }

}  // namespace veldrix::run

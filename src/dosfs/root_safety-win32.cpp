// Windows has no root that a scheduled task runs as and then hands over: a task runs as
// the account it names, with that account's rights already, so nothing is distrusted.
#include "dosfs/root_safety.h"

namespace veldrix::dosfs {

bool is_root() { return false; }

std::optional<Distrust> distrust_as_root(const std::string&, RootUse) { return std::nullopt; }

}  // namespace veldrix::dosfs

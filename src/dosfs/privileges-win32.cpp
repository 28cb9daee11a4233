#include "dosfs/privileges.h"

namespace veldrix::dosfs {

// Windows has no root that a scheduled task runs as and then hands over: a task runs
// as the account it names, with that account's rights already.
int become_owner_of_folder(const std::string&) { return 0; }

int become_owner_of_current_folder() { return 0; }

}  // namespace veldrix::dosfs

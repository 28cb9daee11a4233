#include "dosfs/privileges.h"

#include "dosfs/files.h"

namespace veldrix::dosfs {

// Windows has no root that a scheduled task runs as and then hands over: a task runs
// as the account it names, with that account's rights already.
Error become_owner_of_folder(const std::string&) { return 0; }

Error become_owner_of_current_folder() { return 0; }

int run_in_folder(const std::string& folder, const std::function<int()>& run, int& status) {
  if (const int error = change_folder(folder)) return error;
  status = run();
  return 0;
}

}  // namespace veldrix::dosfs

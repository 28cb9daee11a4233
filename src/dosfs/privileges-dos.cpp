// DOS has no users: a run has every right there is, and a folder's run is done in
// this process.
#include "dosfs/privileges.h"

#include "dosfs/files.h"

namespace veldrix::dosfs {

Error become_owner_of_current_folder() { return 0; }

int run_in_folder(const std::string& folder, const std::function<int()>& run, int& status) {
  if (const int error = change_folder(folder)) return error;
  status = run();
  return 0;
}

}  // namespace veldrix::dosfs

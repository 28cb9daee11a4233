// Running as root. A run started by root does its work as the owner of its door
// folder, as cron does for a user's crontab: before it opens anything else it takes
// that folder's owner and group and drops its supplementary groups, so that it reads,
// creates and removes only what that user could, and what it creates belongs to that
// user. A door folder that root owns keeps the run as root. Windows has nothing to do.
#pragma once

#include <string>

namespace veldrix::dosfs {

// 0 when the run is not root, stays root, or now runs as the owner of the folder at
// the host path `folder`; else the errno of looking at the folder or of switching (the
// run must then not go on).
int become_owner_of_folder(const std::string& folder);

// The same for the current folder.
int become_owner_of_current_folder();

}  // namespace veldrix::dosfs

// Running as root. A run started by root does its work as the owner of its door
// folder, as cron does for a user's crontab: before it opens anything else it takes
// that user, with the primary group and the supplementary groups the user database
// gives the user (initgroups), so that it reads, creates and removes only what that
// user could, and what it creates belongs to that user and the user's group (or, in a
// set-group-ID folder, the folder's group). A folder whose owner has no entry there is
// not run as root at all. A door folder that root owns keeps the run as root, and
// root_safety.h says where it may then go on. Windows has nothing to do.
#pragma once

#include <functional>
#include <string>

#include "dosfs/error.h"

namespace veldrix::dosfs {

// 0 when the run is not root, stays root, or now runs as the owner of the folder at
// the host path `folder`, looked at once opened; else kUnknownOwner (error.h) or the
// errno of opening the folder, of looking its owner up or of switching (the run must
// then not go on).
Error become_owner_of_folder(const std::string& folder);

// The same for the current folder.
Error become_owner_of_current_folder();

// Makes `folder` the current folder and does `run` there, `status` taking its exit
// status. A process that is root does it in a child process, since a run started by
// root becomes its door folder's owner for good; the child's status is then 128 plus
// the signal that ended it, if one did, and a stop signal that the waiting process
// receives is passed on to the child. 0, or the errno of changing folder or of
// starting the child.
int run_in_folder(const std::string& folder, const std::function<int()>& run, int& status);

}  // namespace veldrix::dosfs

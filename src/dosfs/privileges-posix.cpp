#include "dosfs/privileges.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veldrix::dosfs {

// The group goes before the user, while the run may still change it, and the
// supplementary groups before both. A run that could become root again after all
// would not be the folder's owner alone: that is a failure too.
int become_owner_of_folder(const std::string& path) {
  if (::geteuid() != 0) return 0;
  struct stat folder;
  if (::stat(path.c_str(), &folder) != 0) return errno;
  if (folder.st_uid == 0) return 0;
  if (::setgroups(0, nullptr) != 0) return errno;
  if (::setgid(folder.st_gid) != 0) return errno;
  if (::setuid(folder.st_uid) != 0) return errno;
  if (::setuid(0) == 0) return EPERM;
  return 0;
}

int become_owner_of_current_folder() { return become_owner_of_folder("."); }

}  // namespace veldrix::dosfs

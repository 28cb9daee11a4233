#include "dosfs/folder.h"

#include <cerrno>

#include "dosfs/dos_path.h"
#include "dosfs/fault.h"

namespace veldrix::dosfs {

std::string HeldFolder::path_of(const std::string& name) const { return host_path_in(path_, name); }

// A removal per queue file: the path is built only when a test's hook will look at it.
std::string HeldFolder::path_for_seam(const std::string& name) const {
  return seam_is_watching() ? path_of(name) : std::string();
}

int HeldFolder::remove_if_unchanged(const std::string& name, const FileIdentity& identity) const {
  FileIdentity now;
  const int error = file_identity(name, now);
  if (error == ENOENT || error == kNotRegularFile || (error == 0 && now != identity)) return ENOENT;
  if (error != 0) return error;
  const int removed = remove(name);
  return removed == ENOENT ? 0 : removed;
}

}  // namespace veldrix::dosfs

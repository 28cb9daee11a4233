// A held folder on DOS is its full path: DOS has no handles for folders, and nothing
// can rename a folder under a run, since DOS runs one program at a time (a network
// drive aside, where the server's own rules hold). Nor does anything watch folders
// here, so the watch's calls (make_current() and the two after it) are left out.
#include "dosfs/folder.h"

#include <cerrno>

#include "dosfs/fault.h"
#include "dosfs/int21_calls.h"

namespace veldrix::dosfs {
namespace {

constexpr NativeFile kHeld = 0;

bool is_entry_name(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos;
}

FolderIdentity identity_of_folder(const std::string& full) {
  const FileIdentity identity = dos::identity_of(full, {});
  return {identity.device, identity.inode};
}

}  // namespace

HeldFolder::~HeldFolder() { close(); }

int HeldFolder::open_current() { return open("."); }

int HeldFolder::open(const std::string& path) {
  close();
  std::string full;
  if (const int error = absolute_folder(path, full)) return error;
  folder_ = kHeld;
  identity_ = identity_of_folder(full);
  path_ = full;
  return 0;
}

void HeldFolder::close() {
  folder_ = kNoFile;
  identity_ = {};
  path_.clear();
}

Error HeldFolder::file_identity(const std::string& name, FileIdentity& identity) const {
  if (const int fault = injected_fault(FileOperation::size, path_for_seam(name))) return fault;
  if (!is_entry_name(name)) return EINVAL;
  const std::string path = path_of(name);
  dos::DirectoryEntry entry;
  if (const int error = dos::find_first(path, true, entry)) return error;
  if ((entry.attributes & (dos::kDirectoryAttribute | dos::kVolumeAttribute)) != 0) return kNotRegularFile;
  identity = dos::identity_of(path, entry);
  return 0;
}

// DOS keeps no change time: a flag is told by its other marks alone.
Error HeldFolder::change_time(const std::string& name, ChangeTime& time) const {
  FileIdentity identity;
  if (const Error error = file_identity(name, identity)) return error;
  time = {};
  return 0;
}

int HeldFolder::remove(const std::string& name) const {
  if (!is_entry_name(name)) return EINVAL;
  return remove_file(path_of(name));
}

int HeldFolder::sync() const { return sync_folder(path_); }

}  // namespace veldrix::dosfs

#include "run/flag.h"

#include <cerrno>
#include <tuple>

namespace veldrix::run {

int find_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door, DoorFlag& flag) {
  flag.name = dosfs::host_name_of(resolver.resolve(kFlagFileName));
  dosfs::Error error = door.file_identity(flag.name, flag.identity);
  if (!error) error = door.change_time(flag.name, flag.changed);
  // Anything else of that name is no flag; what is left is the system's.
  return error == dosfs::kNotRegularFile ? ENOENT : error.system_error();
}

bool written_by_flag_time(const dosfs::FileIdentity& identity, const DoorFlag& flag) {
  return std::tie(identity.modified_seconds, identity.modified_nanoseconds) <=
         std::tie(flag.identity.modified_seconds, flag.identity.modified_nanoseconds);
}

int remove_flag_if_unchanged(const dosfs::HeldFolder& door, const DoorFlag& flag) {
  dosfs::ChangeTime changed;
  dosfs::Error error = door.change_time(flag.name, changed);
  if (!error && changed == flag.changed) {
    error = door.remove_if_unchanged(flag.name, flag.identity);
  } else if (!error || error == dosfs::kNotRegularFile) {
    error = ENOENT;
  }
  if (error == ENOENT) return 0;  // gone, or written again: it stays for the next run
  return error ? error.system_error() : door.sync();
}

}  // namespace veldrix::run

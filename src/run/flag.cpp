#include "run/flag.h"

#include <cerrno>
#include <tuple>

namespace veldrix::run {

int find_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door, DoorFlag& flag) {
  flag.name = dosfs::host_name_of(resolver.resolve(kFlagFileName));
  int error = door.file_identity(flag.name, flag.identity);
  if (error == 0) error = door.change_time(flag.name, flag.changed);
  return error == dosfs::kNotRegularFile ? ENOENT : error;
}

bool written_by_flag_time(const dosfs::FileIdentity& identity, const DoorFlag& flag) {
  return std::tie(identity.modified_seconds, identity.modified_nanoseconds) <=
         std::tie(flag.identity.modified_seconds, flag.identity.modified_nanoseconds);
}

int remove_flag_if_unchanged(const dosfs::HeldFolder& door, const DoorFlag& flag) {
  dosfs::ChangeTime changed;
  int error = door.change_time(flag.name, changed);
  if (error == 0 && changed == flag.changed) {
    error = door.remove_if_unchanged(flag.name, flag.identity);
  } else if (error == 0 || error == dosfs::kNotRegularFile) {
    error = ENOENT;
  }
  if (error == ENOENT) return 0;  // gone, or written again: it stays for the next run
  return error != 0 ? error : door.sync();
}

}  // namespace veldrix::run

// The door's flag: VELDRIX.RUN, which the door's batch file writes in the door folder
// once the door has exited, for a run started by cron (--flagged) to know that the
// queue files written before it are whole. Under a DOS emulator the batch file cannot
// start veldrix itself, so this file is all that tells the two apart. It is matched in
// any case, as every DOS name is, and only a regular file counts: a link in its place
// could have a run take some other file's time for the door's.
#pragma once

#include <string>

#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"

namespace veldrix::run {

inline constexpr const char* kFlagFileName = "VELDRIX.RUN";

struct DoorFlag {
  std::string name;  // as the door folder spells it
  dosfs::FileIdentity identity;  // with its time of last modification
  // Told apart too: a flag written again within the same tick of a coarse clock, or
  // with its old time put back, has the same identity.
  dosfs::ChangeTime changed;

  // The same flag: no file written in its place since.
  bool same_as(const DoorFlag& other) const {
    return identity == other.identity && changed == other.changed;
  }
};

// The flag in `door`, found by `resolver` in the folder's one listing: 0 with `flag`
// set; ENOENT when there is none, or only something else than a regular file of its
// name; or the error of looking at it.
int find_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door, DoorFlag& flag);

// Whether a queue file with `identity` was last modified no later than the flag: the
// door session that wrote it has ended.
bool written_by_flag_time(const dosfs::FileIdentity& identity, const DoorFlag& flag);

// Removes the flag by name in `door` and syncs the folder, but only while it is the
// very file noted, not modified since (nor its status changed): a flag written again meanwhile belongs to a
// later door session and stays for the next run. 0, or the error of the removal or
// the sync.
int remove_flag_if_unchanged(const dosfs::HeldFolder& door, const DoorFlag& flag);

}  // namespace veldrix::run

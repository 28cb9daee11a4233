// The DOS program has no --flagged run (usage-dos.cpp refuses it): DOS runs one program
// at a time, so the door's batch file runs VELDRIX.EXE on the line after the door, and
// no flag is written or looked for. Nothing here is reached.
#include "run/flag.h"

#include <cerrno>

namespace veldrix::run {

int find_flag(dosfs::PathResolver&, const dosfs::HeldFolder&, DoorFlag&) { return ENOENT; }

bool written_by_flag_time(const dosfs::FileIdentity&, const DoorFlag&) { return true; }

int remove_flag_if_unchanged(const dosfs::HeldFolder&, const DoorFlag&) { return 0; }

}  // namespace veldrix::run

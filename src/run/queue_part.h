// The part of a long queue that a run is posting, kept in the door folder as
// VELDRIX.NXT while a queue too long for the run's memory goes in parts, each a whole
// transaction of its own (the DOS program's heap holds a few messages' plans at a
// time). A part's files are removed once it is posted, which leaves a gap before the
// rest of the queue: a run interrupted between two parts would otherwise find the
// queue ending at SDMSG.1 and leave the rest waiting. The file is written, synced,
// before the part's commit, and removed once the queue has run to its end; a run that
// finds it starts at the part's first number, and takes a number of the part whose file
// is missing for one posted and removed, not for a gap.
#pragma once

#include "dosfs/folder.h"

namespace veldrix::run {

inline constexpr const char* kQueuePartFileName = "VELDRIX.NXT";

struct QueuePart {
  int first = 0;  // SDMSG.first to
  int last = 0;   // SDMSG.last
};

// The part in the current folder: 0 with `part` read; ENOENT when there is none;
// EINVAL when the file holds no part as a run writes it (someone else's, or damaged);
// kNotRegularFile for a link or another file type; or the error of reading it.
int read_queue_part(QueuePart& part);

// Writes `part` into the file in `door` (the current folder), synced, its entry
// synced when it was created.
int write_queue_part(const dosfs::HeldFolder& door, const QueuePart& part);

// Removes the file from `door` and syncs the folder; 0 also when it is not there.
int remove_queue_part(const dosfs::HeldFolder& door);

}  // namespace veldrix::run

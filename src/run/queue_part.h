// The last number of the part of a long queue that a run is posting, kept in the door
// folder as VELDRIX.NXT while a queue too long for the run's memory goes in parts, each
// a whole transaction of its own (the DOS program's heap holds a few messages' plans at
// a time). A part's files are removed once it is posted, which leaves a gap before the
// rest of the queue: a run interrupted between two parts would otherwise find the
// queue ending at the missing SDMSG.1 and leave the rest waiting. The file is written,
// synced, before the part's commit, and removed once the queue has run to its end; a
// run that finds it takes a number up to that one whose file is missing for one that
// was posted and removed, not for a gap. The parts hold only files that were there, one
// after the other, so every such number was posted.
#pragma once

#include <optional>
#include <string_view>

#include "dosfs/folder.h"

namespace veldrix::run {

inline constexpr const char* kQueuePartFileName = "VELDRIX.NXT";

// The number that `digits` write as a run writes a queue file's number (1 to 3 digits,
// no leading zero); none for anything else.
std::optional<int> queue_file_number(std::string_view digits);

// The number in the current folder's file: 0 with `last` read, or 0 for an empty file,
// which a run interrupted between making the file and writing it leaves; ENOENT when
// there is none; EINVAL when the file holds no number as a run writes it (someone
// else's, or damaged); kNotRegularFile for a link or another file type; or the error of
// reading it.
dosfs::Error read_queue_part(int& last);

// Writes `last` into the file in `door` (the current folder), synced, its entry synced
// when it was created.
dosfs::Error write_queue_part(const dosfs::HeldFolder& door, int last);

// Removes the file from `door` and syncs the folder; 0 also when it is not there.
int remove_queue_part(const dosfs::HeldFolder& door);

}  // namespace veldrix::run

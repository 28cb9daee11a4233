// The queue posted in parts that fit the run's memory, each part a transaction of its
// own (the whole queue in one where memory is not scarce), each posted before the next
// is read; VELDRIX.NXT keeps the last number of a part between them (run/queue_part.h).
// After the last part: the lines that say what waits, and a flagged run's flag removed.
#pragma once

#include "run/queue_files.h"
#include "run/run_account.h"

namespace veldrix::run {

// Where this run starts its queue: at SDMSG.1, past the files of the parts that an
// earlier run posting a long queue in parts posted and removed, when it left
// VELDRIX.NXT (one that holds no such number is said and ignored).
QueueStart queue_start(const RunAccount& account);

// Posts the queue from `start`: the run's exit status.
int post_in_parts(const Posting& run, QueueStart start);

}  // namespace veldrix::run

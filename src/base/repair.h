// `veldrix-base repair CONF [--dry-run]`: mends a base whose files disagree, which veldrix
// runs and notices refuse to append to (msgbase/base_shape.h), as repair_plan.h plans
// it, under the base's lock held exclusively as a run holds it. Before it changes a
// file it keeps a copy of each base file beside it, VXnn.PBK for SFMSGnn.PTR, VXnn.IBK
// for .IDX and VXnn.DBK for .DAT, written and synced first; a copy already there (of an
// earlier repair) is never overwritten: the repair refuses until it is moved away.
// Each file is then cut back to what stays of it and what is new appended, and synced,
// the index first, so that the host never meets an index record whose header is gone.
// It refuses while the intent record VXnn.JNL names an interrupted run (the next run
// recovers it first), and changes nothing where the repaired base would still be
// damaged. What it does goes to standard output, a line each; `dry_run` says what it
// would do, takes the lock shared and writes nothing.
#pragma once

#include <cstdint>

#include "msgbase/location.h"

namespace veldrix::base {

// The exit status: 0 repaired, or sound already; 1 refused, a base that cannot be made
// sound, or a write that failed; 2 a file that cannot be read, or a lock not had.
int repair_base(const msgbase::MessageBase& base, std::int16_t conference, bool dry_run);

}  // namespace veldrix::base

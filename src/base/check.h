// `veldrix-base check CONF`: what the checker (base/base_check.h) finds in the base's
// three files, what an interrupted veldrix run left in the intent record and what the
// next run will do about it, and whether the sizes alone would stop runs from posting
// (msgbase/base_shape.h); then a line for the conference as a whole.
#pragma once

#include <cstdint>

#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/location.h"

namespace veldrix::base {

// The exit status (base/output.h): kExitDone only for a sound base with nothing left to
// finish, kExitProblems for damage or an interrupted run.
int check_conference(const msgbase::MessageBase& base, std::int16_t conference);

// The same from the base as `files` reads it, its files `sizes` long, and its intent
// record as read (`intent`), record by record: for VXCHECK.EXE, the DOS program, whose
// memory does not hold a base.
int check_conference(const msgbase::MessageBase& base, std::int16_t conference,
                     const msgbase::BaseFileReader& files, const msgbase::BaseSizes& sizes,
                     const msgbase::IntentFile& intent);

}  // namespace veldrix::base

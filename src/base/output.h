// What veldrix-base's reading commands and its options end with: their exit statuses,
// the one error line on standard error, and standard output checked once written, so
// that a caller reading the output never takes a cut one for whole. `post` and
// `repair` word their own lines (post.h, repair.h), and `post` exits as veldrix does
// (common/posting.h).
#pragma once

#include "common/printf_format.h"

namespace veldrix::base {

inline constexpr int kExitDone = 0;      // the command did its work; check found the base sound
inline constexpr int kExitProblems = 1;  // check found damage
inline constexpr int kExitTrouble = 2;   // a usage error, or a file that cannot be read or used
inline constexpr int kExitOutputFailed = 1;  // standard output could not be written, as for veldrix

// Prints "veldrix-base: ", the formatted text and a line end on standard error;
// kExitTrouble.
VELDRIX_PRINTF_FORMAT(1, 2) int fail(const char* format, ...);

// Flushes standard output; a failure, even one that shows only on the flush, is
// reported, once only.
bool output_written();

}  // namespace veldrix::base

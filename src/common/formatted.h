// Text built from a printf format, for the lines the programs say: one call in place of
// a chain of concatenations, each of which would build and free a string of its own.
#pragma once

#include <string>
#include <string_view>

#include "common/printf_format.h"

namespace veldrix {

VELDRIX_PRINTF_FORMAT(1, 2) std::string formatted(const char* format, ...);

// `text` made one line: each control character (0 to 31, and 127) shown as "?", as ls
// shows what it cannot print. A path or a name from a file that someone else wrote
// (the board's SFNODE.DAT, a door's settings or message file) could otherwise end the
// line early and forge the next one, or send the terminal an escape sequence. "?"
// rather than a backslash escape: the lines are full of DOS paths, whose backslashes
// would make "C:\n" mean two things, and DOS and Windows names never hold a "?".
std::string on_one_line(std::string_view text);

}  // namespace veldrix

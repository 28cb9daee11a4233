// Text built from a printf format, for the lines the programs say: one call in place of
// a chain of concatenations, each of which would build and free a string of its own.
#pragma once

#include <string>

#include "common/printf_format.h"

namespace veldrix {

VELDRIX_PRINTF_FORMAT(1, 2) std::string formatted(const char* format, ...);

}  // namespace veldrix

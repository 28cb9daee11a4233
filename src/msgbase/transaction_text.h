// The wording that the transaction's files (transaction.cpp, recovery.cpp,
// removals.cpp) share in the lines they say.
#pragma once

#include <string>
#include <vector>

namespace veldrix::msgbase {

// "<what>: <the system's text>"
std::string with_error(std::string what, int error);
// "A, B, C"
std::string joined(const std::vector<std::string>& names);

}  // namespace veldrix::msgbase

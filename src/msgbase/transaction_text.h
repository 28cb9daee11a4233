// The wording that the transaction's files (transaction.cpp, recovery.cpp)
// share in the lines they say.
#pragma once

#include <string>
#include <vector>

namespace veldrix::msgbase {

// "A, B, C"
std::string joined(const std::vector<std::string>& names);

}  // namespace veldrix::msgbase

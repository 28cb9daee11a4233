#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // POSIX streams never translate line ends

// The bytes as the shell passed them, which a UTF-8 locale makes UTF-8.
std::string argument_in_utf8(std::string_view argument) { return std::string(argument); }

}  // namespace veldrix::dosfs

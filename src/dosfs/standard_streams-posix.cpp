#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // POSIX streams never translate line ends

bool standard_error_leads_somewhere() { return true; }

// The bytes as the shell passed them, which a UTF-8 locale makes UTF-8.
char** arguments_in_utf8(int&, char** argv) { return argv; }

}  // namespace veldrix::dosfs

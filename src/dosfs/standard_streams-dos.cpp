#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // the DOS runtime's streams never translate line ends

bool standard_error_leads_somewhere() { return true; }

char** arguments_in_utf8(int&, char** argv) { return argv; }

}  // namespace veldrix::dosfs

#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // the DOS runtime's streams never translate line ends

char** arguments_in_utf8(int&, char** argv) { return argv; }

}  // namespace veldrix::dosfs

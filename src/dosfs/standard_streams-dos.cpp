#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // the DOS runtime's streams never translate line ends

}  // namespace veldrix::dosfs

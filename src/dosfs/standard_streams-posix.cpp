#include "dosfs/standard_streams.h"

namespace veldrix::dosfs {

void use_binary_standard_streams() {}  // POSIX streams never translate line ends

}  // namespace veldrix::dosfs

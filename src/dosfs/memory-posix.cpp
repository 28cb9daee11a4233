// A hosted system pages: no queue of 998 messages comes near what it offers.
#include <cstdint>

#include "dosfs/memory.h"

namespace veldrix::dosfs::native {

std::size_t memory_room() { return SIZE_MAX; }

}  // namespace veldrix::dosfs::native

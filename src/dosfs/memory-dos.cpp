// The heap between the program's zeroed data and its stack, in its one data segment.
#include "dosfs/memory.h"

#include "dosrt/dos_calls.h"

namespace veldrix::dosfs::native {

std::size_t memory_room() { return dosrt::heap_room(); }

}  // namespace veldrix::dosfs::native

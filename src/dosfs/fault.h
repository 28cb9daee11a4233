// The fault seam, for tests only: a hook that the platform layer consults before each
// operation that changes a file (the appends to the message base, their rollback, the
// removal of a posted message file), so that a test can make the k-th one fail, or
// hold it while something else happens. The shipped programs never set it;
// when it is unset each operation costs one test of an empty function object.
#pragma once

#include <functional>
#include <string>

namespace veldrix::dosfs {

enum class FileOperation { open, write, close, truncate, remove };

// Returns 0 to let the operation run, or the errno it is to fail with. A failing write
// first puts down half of its bytes, as a full disk does; a failing close still
// releases the descriptor.
using FaultHook = std::function<int(FileOperation operation, const std::string& path)>;

// Consulted by append_record (open, each write, close), cut_back and remove_file.
// An empty hook turns the seam off.
void set_fault_hook(FaultHook hook);

}  // namespace veldrix::dosfs

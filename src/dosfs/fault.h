// The fault seam, for tests only: a hook that the platform layer consults before each
// file operation it makes (opening, reading, a size look-up, writing, syncing, cutting
// back, removing, locking), so that a test can make a chosen one fail, stop the run
// there, or hold it while something else happens. The shipped programs never set it;
// when it is unset each operation costs one test of an empty function object.
#pragma once

#include <functional>
#include <string>

namespace veldrix::dosfs {

enum class FileOperation { open, read, size, write, sync, truncate, remove, lock };

// The operation's name as tests write it: "open", "read", "size", ...
const char* operation_name(FileOperation operation);

// Returns 0 to let the operation run, or the errno it is to fail with. A failing write
// first puts down half of its bytes, as a full disk does.
using FaultHook = std::function<int(FileOperation operation, const std::string& path)>;

// An empty hook turns the seam off.
void set_fault_hook(FaultHook hook);

// For the platform layer: what the hook says of this operation (0 when unset).
int injected_fault(FileOperation operation, const std::string& path);

}  // namespace veldrix::dosfs

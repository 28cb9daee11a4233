#include "dosfs/fault.h"

#include <utility>

#include "dosfs/threads.h"

namespace veldrix::dosfs {
namespace {

FaultHook& fault_hook() {
  static FaultHook hook;
  return hook;
}

ChangeHook& change_hook() {
  static ChangeHook hook;
  return hook;
}

bool by_path_for_tests = false;

}  // namespace

void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

// A test's hooks count and record as they go: the removals' threads meet them one at
// a time.
int injected_fault(FileOperation operation, const std::string& path) {
  const FaultHook& hook = fault_hook();
  if (!hook) return 0;
  const OneThreadAtATime alone;
  return hook(operation, path);
}

bool seam_is_watching() { return static_cast<bool>(fault_hook()) || static_cast<bool>(change_hook()); }

void set_change_hook(ChangeHook hook) { change_hook() = std::move(hook); }

void report_change(const FileChange& change) {
  const ChangeHook& hook = change_hook();
  if (!hook) return;
  const OneThreadAtATime alone;
  hook(change);
}

void identify_by_path_for_tests(bool on) { by_path_for_tests = on; }
bool identifying_by_path_for_tests() { return by_path_for_tests; }

const char* operation_name(FileOperation operation) {
  switch (operation) {
    case FileOperation::open: return "open";
    case FileOperation::read: return "read";
    case FileOperation::size: return "size";
    case FileOperation::write: return "write";
    case FileOperation::sync: return "sync";
    case FileOperation::truncate: return "truncate";
    case FileOperation::remove: return "remove";
    case FileOperation::lock: return "lock";
    case FileOperation::watch: return "watch";
  }
  return "?";
}

}  // namespace veldrix::dosfs

// The fault seam, for tests only: a hook that the platform layer consults before each
// file operation it makes (opening, reading, a size look-up, writing, syncing, cutting
// back, removing, locking, asking the system to tell of a folder's changes), so that a test can make a chosen one fail, stop the run
// there, or hold it while something else happens. The shipped programs never set it;
// when it is unset each operation costs one test of an empty function object. Hooks
// are called one at a time, also from the threads that remove a long queue, which
// under a hook take that path from two files up (folder.h), and from those that read
// one ahead, which under a hook do so from its first file (text_reader.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace veldrix::dosfs {

enum class FileOperation { open, read, size, write, sync, truncate, remove, lock, watch };

// The operation's name as tests write it: "open", "read", "size", ...
const char* operation_name(FileOperation operation);

// Returns 0 to let the operation run, or the errno it is to fail with. A failing write
// first puts down half of its bytes, as a full disk does.
using FaultHook = std::function<int(FileOperation operation, const std::string& path)>;

// An empty hook turns the seam off.
void set_fault_hook(FaultHook hook);

// For the platform layer: what the hook says of this operation (0 when unset).
int injected_fault(FileOperation operation, const std::string& path);

// Whether either hook is set: a path built only for them need not be built otherwise.
bool seam_is_watching();

// The change hook, for tests that model a power cut: told of each change the platform
// layer has just made to a file or a folder, with the bytes of a write. `operation` is
// open (a file created), write (at `offset`; for an append the offset where it landed),
// truncate (to `offset`), sync (a file's data, or a folder's entries when `path` is a
// folder) or remove.
struct FileChange {
  FileOperation operation = FileOperation::open;
  std::string path;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};
using ChangeHook = std::function<void(const FileChange& change)>;

// An empty hook turns it off.
void set_change_hook(ChangeHook hook);

// For the platform layer: tells the hook, when one is set.
void report_change(const FileChange& change);

// For tests on POSIX: every file system is taken as one whose inode numbers do not
// survive a mount, as FAT's on Linux (FileIdentity in files.h), so that a test can
// renumber a folder and its files between two runs as a remount does.
void identify_by_path_for_tests(bool on);
// For the platform layer: whether a test asked so.
bool identifying_by_path_for_tests();

}  // namespace veldrix::dosfs

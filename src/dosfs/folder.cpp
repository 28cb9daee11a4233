#include "dosfs/folder.h"

#include <algorithm>
#include <cerrno>

#include "dosfs/dos_path.h"
#include "dosfs/fault.h"
#include "dosfs/threads.h"

namespace veldrix::dosfs {
namespace {

// Threads for a long list, the calling one among them: one per kFilesPerThread files,
// kRemovalThreads at most. Each started thread costs about as much as the overlap of
// its removals saves for some eight files whose blocks are on disk, and a list written
// a moment ago, whose blocks are not, gains nothing.
constexpr std::size_t kFilesPerThread = 8;
constexpr std::size_t kRemovalThreads = 16;

std::size_t removal_threads(std::size_t files) {
  if (seam_is_watching()) return std::min(files, kRemovalThreads);
  if (files < kFewestRemovalsOnThreads) return 1;
  return std::min(files / kFilesPerThread, kRemovalThreads);
}

}  // namespace

std::string HeldFolder::path_of(const std::string& name) const { return host_path_in(path_, name); }

// A removal per queue file: the path is built only when a test's hook will look at it.
std::string HeldFolder::path_for_seam(const std::string& name) const {
  return seam_is_watching() ? path_of(name) : std::string();
}

int HeldFolder::remove_if_unchanged(const std::string& name, const FileIdentity& identity) const {
  FileIdentity now;
  const Error error = file_identity(name, now);
  if (error == ENOENT || error == kNotRegularFile || (error == 0 && now != identity)) return ENOENT;
  if (error) return error.system_error();
  const int removed = remove(name);
  return removed == ENOENT ? 0 : removed;
}

std::vector<int> HeldFolder::remove_each_if_unchanged(const std::vector<FileToRemove>& files) const {
  std::vector<int> outcomes(files.size(), 0);
  const auto remove_one = [&](std::size_t i) {
    outcomes[i] = remove_if_unchanged(files[i].name, files[i].identity);
  };
  run_spread(files.size(), removal_threads(files.size()), remove_one);
  return outcomes;
}

}  // namespace veldrix::dosfs

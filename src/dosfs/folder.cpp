#include "dosfs/folder.h"

#include <cerrno>

#include "dosfs/dos_path.h"
#include "dosfs/fault.h"
#include "dosfs/threads.h"

namespace veldrix::dosfs {
namespace {

// How many threads remove a long list, the calling one among them.
constexpr std::size_t kRemovalThreads = 8;

}  // namespace

std::string HeldFolder::path_of(const std::string& name) const { return host_path_in(path_, name); }

// A removal per queue file: the path is built only when a test's hook will look at it.
std::string HeldFolder::path_for_seam(const std::string& name) const {
  return seam_is_watching() ? path_of(name) : std::string();
}

int HeldFolder::remove_if_unchanged(const std::string& name, const FileIdentity& identity) const {
  FileIdentity now;
  const int error = file_identity(name, now);
  if (error == ENOENT || error == kNotRegularFile || (error == 0 && now != identity)) return ENOENT;
  if (error != 0) return error;
  const int removed = remove(name);
  return removed == ENOENT ? 0 : removed;
}

std::vector<int> HeldFolder::remove_each_if_unchanged(const std::vector<FileToRemove>& files) const {
  std::vector<int> outcomes(files.size(), 0);
  const auto remove_one = [&](std::size_t i) {
    outcomes[i] = remove_if_unchanged(files[i].name, files[i].identity);
  };
  const std::size_t fewest = seam_is_watching() ? 2 : kFewestRemovalsOnThreads;
  run_spread(files.size(), files.size() >= fewest ? kRemovalThreads : 1, remove_one);
  return outcomes;
}

}  // namespace veldrix::dosfs

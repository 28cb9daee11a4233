// DOS tells of no changes in folders, and runs one program at a time: there is
// nothing to watch beside. The DOS program leaves --watch out (run/watch-dos.cpp).
#include "dosfs/watch.h"

#include <cerrno>

namespace veldrix::dosfs {

FolderWatch::~FolderWatch() = default;

int FolderWatch::add(const std::string&) { return ENOSYS; }

std::vector<std::size_t> FolderWatch::wait(std::chrono::milliseconds) { return {}; }

}  // namespace veldrix::dosfs

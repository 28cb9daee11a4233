// What a process that is root may trust. A run started by root in a door folder that
// root owns stays root, and so goes wherever its folders and files lead: it goes on
// only where no one else could have steered it, as an ssh server looks at a user's
// folders before it reads their keys. A folder or file is root's alone when root owns
// it and no one else may write it: no group but root's (group 0), nor anyone at all.
// A sticky folder, such as /tmp, may be written by others on the way to it, since no
// one there may rename or remove what is not theirs; what is below it on the way must
// then be root's, and be there (else anyone could create it). Every folder from / down
// and every link on the way is looked at, each link where it leads. Windows has no
// root: nothing is distrusted there.
#pragma once

#include <optional>
#include <string>

namespace veldrix::dosfs {

// What the run does with a path, which decides what of it must be root's alone.
enum class RootUse {
  folder,     // works in it: the folder itself root's alone too, sticky or not
  read_file,  // reads from it where the run writes: the file root's alone too
  written,    // opens or creates it to write: the folders leading to it root's alone
};

// Why a process that is root should not trust a path.
struct Distrust {
  std::string path;    // the folder, file or link that fails, as a host path
  std::string why;     // after the path: "may be written by anyone (mode 1777)"
  std::string change;  // what makes it root's alone: "chmod o-w /tmp/door"; may be empty
};

// Whether this process is root.
bool is_root();

// Why a process that is root may not trust `path` (a host path, from the current
// folder when relative) for `use`; none when it may, or when the process is not root.
// A path that is not there, in a folder only root may change, is trusted: only root
// could make it, and whatever needs it fails as it would.
std::optional<Distrust> distrust_as_root(const std::string& path, RootUse use);

}  // namespace veldrix::dosfs

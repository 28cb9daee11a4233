// A power cut, modelled from the changes a run made (as the fault runner's journal mode
// writes them) and the board's files before it: the states of the disk that a cut
// after any one change can leave. POSIX promises little, and the model takes all of it
// at its word:
//   - a file's data and size are durable once the file is synced; a write or a cut
//     back after that may be kept, lost, or (a write) torn at a 512-byte sector of the
//     file: a prefix of its sectors kept, the rest lost;
//   - a folder's entries (a name created or removed) are durable once the folder is
//     synced; of those after that, any may be kept or lost. A created file whose entry
//     is lost is gone with its data; a removal whose entry is lost leaves the file.
// A cut point gives a bounded number of states: everything unsynced lost, all of it
// kept, every removal lost, all data lost or all entries lost, each unsynced change
// alone lost or torn at each of its sectors, and a seeded random sample of mixes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "test_support.h"

namespace veldrix::testing {

inline constexpr std::uint64_t kSectorSize = 512;

// One change a run made: its path relative to the board's root ("door/SDMSG.1"); for a
// write the offset and bytes, for a cut back the new size in `offset`.
struct JournaledChange {
  dosfs::FileOperation operation = dosfs::FileOperation::open;
  std::string path;
  std::uint64_t offset = 0;
  Bytes bytes;

  std::string description() const;  // "write c/BBS/MSGS/SFMSG05.DAT at 640, 768 bytes"
};

// The changes the journal at `journal` lists under `root`, in order.
std::vector<JournaledChange> read_change_journal(const std::filesystem::path& journal,
                                                 const std::filesystem::path& root);

// The folders and files under a board's root before a run. The files of the folders a
// run only reads and removes in (the doors) are also kept as hard links in a stash of
// their own, so that every state gives them back as the same files, with the identity
// that the intent record knows them by; the others are written anew in each state.
class BoardSnapshot {
 public:
  BoardSnapshot(const std::filesystem::path& root,
                const std::vector<std::string>& identity_folders);

  const std::set<std::string>& folders() const { return folders_; }
  const std::map<std::string, Bytes>& files() const { return files_; }
  bool keeps_identity(const std::string& path) const;
  std::filesystem::path stashed(const std::string& path) const { return stash_ / path; }

 private:
  std::set<std::string> folders_;
  std::map<std::string, Bytes> files_;
  std::set<std::string> identity_folders_;
  TempDir stash_;  // beside the board, under the same temporary folder: one file system
};

// How many states each cut point gives beyond the fixed ones: the random mixes, and
// whether each unsynced change is also lost or torn alone. The sanitizer pass, which
// reruns every test, wants few.
struct CutBudget {
  int sampled_per_cut = 6;
  bool single_changes = true;
  std::uint32_t seed = 1;
};

struct StateFile {
  Bytes bytes;
  bool original = false;  // the snapshot's own file, never written since

  auto operator<=>(const StateFile&) const = default;
};

struct DiskState {
  std::size_t cut = 0;            // the first cut point that gives it: after so many changes
  std::vector<std::size_t> cuts;  // every cut point that gives it
  bool all_kept = false;          // at `cut`, every unsynced change kept: what a kill leaves
  std::string description;        // the cut point and what of the unsynced changes was lost
  std::map<std::string, StateFile> files;
};

// The distinct states that a cut after each of `changes` (and before the first) can
// leave, in the order first met; each is described by the first cut point and choice
// that gives it.
std::vector<DiskState> power_cut_states(const BoardSnapshot& before,
                                        const std::vector<JournaledChange>& changes,
                                        const CutBudget& budget);

// Puts `state` into the board's folders under `root`: every file there is removed and
// the state's files are put in their place. The folders themselves stay, the same ones
// that the runs and their records know.
void materialise(const DiskState& state, const BoardSnapshot& before,
                 const std::filesystem::path& root);

}  // namespace veldrix::testing

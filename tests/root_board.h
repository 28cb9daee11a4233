// The boards of the tests of a run that root starts: a board given to a user, who can
// plant links in its door folder, and files and folders only root may use.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {

// The board's user: nobody, who owns nothing else here.
constexpr uid_t kBoardUser = 65534;
constexpr gid_t kBoardGroup = 65534;

constexpr char kNeedsRoot[] =
    "needs root (run ctest as root, as CI does): only a run that root starts becomes the door "
    "folder's owner, and these tests start it as root";

const Message kQueued{"Bob", "Queued", "queued by the door\n"};

struct Owner {
  uid_t user = 0;
  gid_t group = 0;
  bool operator==(const Owner&) const = default;
};

Owner owner_of(const std::filesystem::path& path);
void give(const std::filesystem::path& path, Owner owner);
void give_all(const std::filesystem::path& root, Owner owner);

// Every folder above `path` searchable by others while the object lives: a temporary
// folder may be private to root, and the board's user must reach the board.
class SearchableAbove {
 public:
  explicit SearchableAbove(const std::filesystem::path& path);
  ~SearchableAbove();
  SearchableAbove(const SearchableAbove&) = delete;
  SearchableAbove& operator=(const SearchableAbove&) = delete;

 private:
  std::vector<std::filesystem::path> changed_;
};

// Files and folders that only root may use, for links to point at.
class RootOnly {
 public:
  RootOnly();
  std::filesystem::path file(const std::string& name, std::string_view contents) const;
  std::filesystem::path folder(const std::string& name) const;

 private:
  TempDir folder_;
};

// A TinyBoard with the delete option on and one message queued, all of it given to
// the board's user.
class UsersBoard : public TinyBoard {
 public:
  UsersBoard();
  // Puts at `path`, in place of what was there, a link to `target` owned by the board's
  // user, as that user would plant it.
  void plant_link(const std::filesystem::path& path, const std::filesystem::path& target) const;
  bool nothing_posted() const { return read_base(messages(), 5).messages.empty(); }

 private:
  SearchableAbove searchable_;
};

}  // namespace veldrix::testing

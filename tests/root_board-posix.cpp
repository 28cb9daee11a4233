// The boards of the tests of a run that root starts (root_board.h).
#include "root_board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace veldrix::testing {

namespace fs = std::filesystem;

// Reads a link's own owner, not its target's. A path that cannot be examined yields all-ones ids,
// which match neither root nor the board's user.
Owner owner_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {~uid_t{0}, ~gid_t{0}};
  return {info.st_uid, info.st_gid};
}

// Changes a link itself, so a root-only target stays root's. A failed assertion returns from here
// alone; the caller goes on.
void give(const fs::path& path, Owner owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner.user, owner.group), 0) << path;
}

void give_all(const fs::path& root, Owner owner) {
  give(root, owner);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    give(entry.path(), owner);
  }
}

SearchableAbove::SearchableAbove(const fs::path& path) {
  // For /tmp/a/b this visits /tmp/a, /tmp and /, leaving b itself as it is.
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const fs::perms perms = fs::status(folder).permissions();
    if ((perms & fs::perms::others_exec) == fs::perms::none) {
      fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
      // Only folders that lacked the bit are recorded, so the destructor leaves the others
      // searchable.
      changed_.push_back(folder);
    }
    // The root is its own parent: without this the loop would not end.
    if (folder == folder.root_path()) break;
  }
}
SearchableAbove::~SearchableAbove() {
  for (const fs::path& folder : changed_) {
    // A throw from a destructor would end the test program.
    std::error_code ignored;
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::remove, ignored);
  }
}

RootOnly::RootOnly() {
  // Searchable, so that what refuses the board's user is each file's own mode.
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec);
}
fs::path RootOnly::file(const std::string& name, std::string_view contents) const {
  const fs::path path = folder_ / name;
  write_file(path, contents);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}
fs::path RootOnly::folder(const std::string& name) const {
  const fs::path path = folder_ / name;
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

UsersBoard::UsersBoard() : TinyBoard(/*delete_after_posting=*/true), searchable_(root().path()) {
  // Queued before the handover, so that the message file changes owner too.
  queue(1, kQueued);
  give_all(root().path(), {kBoardUser, kBoardGroup});
}
void UsersBoard::plant_link(const fs::path& path, const fs::path& target) const {
  // Clears the name first, since creating a link fails where something exists.
  fs::remove_all(path);
  fs::create_symlink(target, path);
  give(path, {kBoardUser, kBoardGroup});
}

}  // namespace veldrix::testing

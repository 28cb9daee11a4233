// A held folder on every platform: what its path may hold on the way to it, and what it
// looks up, removes and tells the seam by name, also once it has been renamed.
#include "dosfs/folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/files.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

// The temporary folder by its path without links, so that only what a test puts there
// is met on the way.
fs::path real(const testing::TempDir& folder) { return fs::canonical(folder.path()); }

TEST(HeldFolder, OpensAnAbsolutePathOfFolders) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  fs::create_directories(root / "door" / "inner");
  testing::write_file(root / "door" / "file", "x");
  const struct {
    const char* label;
    std::string path;
    int error;
  } cases[] = {
      {"folders only", (root / "door" / "inner").string(), 0},
      {"repeated and trailing separators", root.string() + "//door/./inner/", 0},
      {"a file as the last component", (root / "door" / "file").string(), ENOTDIR},
      {"a file before the last", (root / "door" / "file" / "inner").string(), ENOTDIR},
      {"a missing component", (root / "door" / "none").string(), ENOENT},
      {"a relative path", "door/inner", EINVAL},
  };
  HeldFolder inner;
  ASSERT_EQ(inner.open((root / "door" / "inner").string()), 0);
  HeldFolder door;
  ASSERT_EQ(door.open((root / "door").string()), 0);
  EXPECT_NE(door.identity(), inner.identity());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeldFolder folder;
    EXPECT_EQ(folder.open(c.path), c.error);
    EXPECT_EQ(folder.is_open(), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(folder.path(), c.path);
      EXPECT_EQ(folder.identity(), inner.identity());
    }
  }
}

// A folder of the same name put where the held one was, holding a file of the same
// name: what the held folder does by name stays in the folder it opened.
TEST(HeldFolder, StaysInTheFolderItOpenedOnceThatIsRenamed) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  const fs::path door = root / "door";
  const fs::path moved = root / "moved";
  testing::write_file(door / "SDMSG.1", "the door's");
  HeldFolder folder;
  ASSERT_EQ(folder.open(door.string()), 0);
  const FolderIdentity before = folder.identity();
  fs::rename(door, moved);
  testing::write_file(door / "SDMSG.1", "the new folder's");

  HeldFolder renamed;
  ASSERT_EQ(renamed.open(moved.string()), 0);
  EXPECT_EQ(renamed.identity(), before);
  FileIdentity identity;
  ASSERT_EQ(folder.file_identity("SDMSG.1", identity), 0);
  InputFile held_file;
  ASSERT_EQ(held_file.open((moved / "SDMSG.1").string()), 0);
  EXPECT_EQ(identity, held_file.identity());
  held_file.close();

  if (!testing::removals_reach_a_renamed_folder()) {
    GTEST_SKIP() << "needs Windows itself: wine deletes a file by the path it was opened under, "
                    "which went with the rename; Windows deletes the file that the handle holds";
  }
  EXPECT_EQ(folder.remove("SDMSG.1"), 0);
  EXPECT_EQ(folder.sync(), 0);
  EXPECT_FALSE(fs::exists(moved / "SDMSG.1"));
  EXPECT_EQ(testing::read_text(door / "SDMSG.1"), "the new folder's");
  EXPECT_EQ(folder.remove("SDMSG.1"), ENOENT);
  // Messages still name the folder as it was opened.
  EXPECT_EQ(folder.path_of("SDMSG.1"), (door / "SDMSG.1").string());
}

TEST(HeldFolder, TakesARegularFileForOneAndRemovesNoFolder) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  testing::write_file(root / "SDMSG.1", "queued");
  fs::create_directories(root / "SDMSG.2" / "SDMSG.1");
  testing::write_file(root / "SDMSG.3", "read-only");
  fs::permissions(root / "SDMSG.3", fs::perms::owner_write | fs::perms::group_write |
                                        fs::perms::others_write, fs::perm_options::remove);
  HeldFolder folder;
  ASSERT_EQ(folder.open(root.string()), 0);
  const struct {
    const char* name;
    const char* what;
    Error error;
  } cases[] = {
      {"SDMSG.1", "a regular file", 0},
      {"SDMSG.2", "a folder", kNotRegularFile},
      {"SDMSG.4", "nothing", ENOENT},
      {"SDMSG.2/SDMSG.1", "a name in another folder", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileIdentity identity;
    EXPECT_EQ(folder.file_identity(c.name, identity), c.error);
  }
  EXPECT_EQ(folder.remove("SDMSG.2"), EISDIR);
  EXPECT_EQ(folder.remove("SDMSG.2/SDMSG.1"), EINVAL);
  EXPECT_TRUE(fs::exists(root / "SDMSG.2" / "SDMSG.1"));
  // The folder decides on POSIX; Windows would refuse a read-only file but for its
  // mark taken off first.
  EXPECT_EQ(folder.remove("SDMSG.3"), 0);
  EXPECT_FALSE(fs::exists(root / "SDMSG.3"));
}

// The seam addresses a held folder's operations by the same paths as the path-based
// calls, so a test names them the same way whichever the code uses.
TEST(HeldFolder, ConsultsTheSeamBeforeEachOperationAndReportsEachChange) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  testing::write_file(root / "SDMSG.1", "queued");
  HeldFolder folder;
  ASSERT_EQ(folder.open(root.string()), 0);
  const std::string file = (root / "SDMSG.1").string();

  std::vector<std::string> consulted;
  std::vector<std::string> changes;
  int fail_with = EIO;
  set_fault_hook([&](FileOperation operation, const std::string& path) {
    consulted.push_back(std::string(operation_name(operation)) + " " + path);
    return fail_with;
  });
  set_change_hook([&](const FileChange& change) {
    changes.push_back(std::string(operation_name(change.operation)) + " " + change.path);
  });
  FileIdentity identity;
  EXPECT_EQ(folder.file_identity("SDMSG.1", identity), EIO);
  EXPECT_EQ(folder.remove("SDMSG.1"), EIO);
  EXPECT_EQ(folder.sync(), EIO);
  EXPECT_TRUE(fs::exists(root / "SDMSG.1"));
  EXPECT_EQ(changes, std::vector<std::string>{});
  fail_with = 0;
  EXPECT_EQ(folder.remove("SDMSG.1"), 0);
  EXPECT_EQ(folder.sync(), 0);
  set_fault_hook({});
  set_change_hook({});

  EXPECT_FALSE(fs::exists(root / "SDMSG.1"));
  EXPECT_EQ(consulted, (std::vector<std::string>{"size " + file, "remove " + file,
                                                 "sync " + root.string(), "remove " + file,
                                                 "sync " + root.string()}));
  EXPECT_EQ(changes, (std::vector<std::string>{"remove " + file, "sync " + root.string()}));
}

}  // namespace
}  // namespace veldrix::dosfs

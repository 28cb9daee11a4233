// A held folder and the links a POSIX test may plant freely: at the components of its
// path, at its old path once it is renamed, and in place of an entry it looks up.
#include "dosfs/folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "dosfs/files.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

fs::path real(const testing::TempDir& folder) { return fs::canonical(folder.path()); }

TEST(HeldFolder, ALinkAtAnyComponentOfItsPathIsRefused) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  fs::create_directories(root / "door" / "inner");
  fs::create_directory_symlink(root / "door", root / "link");
  fs::create_directory_symlink("inner", root / "door" / "inner-link");
  for (const fs::path& path : {root / "link", root / "link" / "inner",
                               root / "door" / "inner-link", root / "door" / "inner-link" / "."}) {
    SCOPED_TRACE(path);
    HeldFolder folder;
    EXPECT_EQ(folder.open(path.string()), ELOOP);
    EXPECT_FALSE(folder.is_open());
  }
}

// The door folder renamed and a link to another folder put at its old path, between
// the open and the look-ups: they stay in the folder that was opened.
TEST(HeldFolder, NeverFollowsALinkPutAtItsPathOnceItIsRenamed) {
  for (const bool current : {false, true}) {
    SCOPED_TRACE(current ? "opened as the current folder" : "opened by its path");
    const testing::TempDir temp;
    const fs::path root = real(temp);
    const fs::path door = root / "door";
    const fs::path moved = root / "moved";
    const fs::path other = root / "other";
    testing::write_file(door / "SDMSG.1", "the door's");
    testing::write_file(other / "SDMSG.1", "the other folder's");
    HeldFolder folder;
    if (current) {
      const testing::ScopedCurrentDirectory in_door(door);
      ASSERT_EQ(folder.open_current(), 0);
    } else {
      ASSERT_EQ(folder.open(door.string()), 0);
    }
    EXPECT_EQ(folder.path(), door.string());
    fs::rename(door, moved);
    fs::create_directory_symlink(other, door);

    FileIdentity identity;
    ASSERT_EQ(folder.file_identity("SDMSG.1", identity), 0);
    InputFile held_file;
    ASSERT_EQ(held_file.open((moved / "SDMSG.1").string()), 0);
    EXPECT_EQ(identity, held_file.identity());
    held_file.close();
    EXPECT_EQ(folder.remove("SDMSG.1"), 0);
    EXPECT_EQ(folder.sync(), 0);
    EXPECT_FALSE(fs::exists(moved / "SDMSG.1"));
    EXPECT_EQ(testing::read_text(other / "SDMSG.1"), "the other folder's");
  }
}

TEST(HeldFolder, TakesNoLinkOrSpecialFileForOneAndRemovesALinkAsItself) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  testing::write_file(root / "target", "posted once");
  fs::create_symlink(root / "target", root / "SDMSG.1");
  fs::create_symlink(root / "none", root / "SDMSG.2");
  ASSERT_EQ(::mkfifo((root / "SDMSG.3").c_str(), 0644), 0);
  HeldFolder folder;
  ASSERT_EQ(folder.open(root.string()), 0);
  for (const char* name : {"SDMSG.1", "SDMSG.2", "SDMSG.3"}) {
    SCOPED_TRACE(name);
    FileIdentity identity;
    EXPECT_EQ(folder.file_identity(name, identity), kNotRegularFile);
  }
  EXPECT_EQ(folder.remove("SDMSG.1"), 0);
  EXPECT_FALSE(fs::is_symlink(root / "SDMSG.1"));
  EXPECT_EQ(testing::read_text(root / "target"), "posted once");
}

}  // namespace
}  // namespace veldrix::dosfs

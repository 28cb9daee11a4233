// A held folder on POSIX, where a test may plant links freely: links at the components
// of its path, and what it looks up and removes by name once its path leads elsewhere.
#include "dosfs/folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/files.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

// The temporary folder by its path without links, so that only the links a test
// plants are met.
fs::path real(const testing::TempDir& folder) { return fs::canonical(folder.path()); }

TEST(HeldFolder, OpensAPathOnlyThroughFolders) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  fs::create_directories(root / "door" / "inner");
  fs::create_directory_symlink(root / "door", root / "link");
  testing::write_file(root / "door" / "file", "x");
  const struct {
    const char* label;
    fs::path path;
    int error;
  } cases[] = {
      {"folders only", root / "door" / "inner", 0},
      {"repeated and trailing separators", root.string() + "//door/./inner/", 0},
      {"a link as the last component", root / "link", ELOOP},
      {"a link as a component before the last", root / "link" / "inner", ELOOP},
      {"a file as the last component", root / "door" / "file", ENOTDIR},
      {"a file as a component before the last", root / "door" / "file" / "inner", ENOTDIR},
      {"a missing component", root / "door" / "none", ENOENT},
      {"a relative path", "door/inner", EINVAL},
  };
  struct stat inner;
  ASSERT_EQ(::stat((root / "door" / "inner").c_str(), &inner), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeldFolder folder;
    EXPECT_EQ(folder.open(c.path.string()), c.error);
    EXPECT_EQ(folder.is_open(), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(folder.path(), c.path.string());
      EXPECT_EQ(folder.identity(),
                (FolderIdentity{static_cast<std::uint64_t>(inner.st_dev), inner.st_ino}));
    }
  }
}

// The door folder renamed and a link to another folder put at its old path, between
// the open and the look-ups: they stay in the folder that was opened.
TEST(HeldFolder, WorksInTheFolderItHoldsWhateverItsPathLeadsToNow) {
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
    EXPECT_EQ(folder.remove("SDMSG.1"), ENOENT);
    // Messages still name the folder as it was opened.
    EXPECT_EQ(folder.path_of("SDMSG.1"), (door / "SDMSG.1").string());
  }
}

TEST(HeldFolder, TakesOnlyARegularFileForOneAndRemovesALinkAsItself) {
  const testing::TempDir temp;
  const fs::path root = real(temp);
  testing::write_file(root / "target", "posted once");
  testing::write_file(root / "SDMSG.1", "queued");
  fs::create_symlink(root / "target", root / "SDMSG.2");
  fs::create_symlink(root / "none", root / "SDMSG.3");
  fs::create_directory(root / "SDMSG.4");
  ASSERT_EQ(::mkfifo((root / "SDMSG.5").c_str(), 0644), 0);
  HeldFolder folder;
  ASSERT_EQ(folder.open(root.string()), 0);
  const struct {
    const char* name;
    const char* what;
    int error;
  } cases[] = {
      {"SDMSG.1", "a regular file", 0},          {"SDMSG.2", "a link to one", kNotRegularFile},
      {"SDMSG.3", "a link to nothing", kNotRegularFile}, {"SDMSG.4", "a folder", kNotRegularFile},
      {"SDMSG.5", "a FIFO", kNotRegularFile},    {"SDMSG.6", "nothing", ENOENT},
      {"inner/SDMSG.1", "a name in another folder", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileIdentity identity;
    EXPECT_EQ(folder.file_identity(c.name, identity), c.error);
  }
  EXPECT_EQ(folder.remove("SDMSG.2"), 0);
  EXPECT_FALSE(fs::is_symlink(root / "SDMSG.2"));
  EXPECT_EQ(testing::read_text(root / "target"), "posted once");
  EXPECT_EQ(folder.remove("SDMSG.4"), EISDIR);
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

  EXPECT_EQ(consulted, (std::vector<std::string>{"size " + file, "remove " + file,
                                                 "sync " + root.string(), "remove " + file,
                                                 "sync " + root.string()}));
  EXPECT_EQ(changes, (std::vector<std::string>{"remove " + file, "sync " + root.string()}));
}

}  // namespace
}  // namespace veldrix::dosfs

// A held folder and the links a POSIX test may plant freely: at the components of its
// path, at its old path once it is renamed, and in place of an entry it looks up.
#include "dosfs/folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "dosfs/fault.h"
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

// Files and folders told apart as on a file system that numbers its inodes afresh at
// each mount (FAT, exFAT, shares), by the seam that tests use to have it everywhere.
class IdentityByPath : public ::testing::Test {
 protected:
  IdentityByPath() { identify_by_path_for_tests(true); }
  ~IdentityByPath() override { identify_by_path_for_tests(false); }
};

// A time with an odd second and a fraction, which FAT does not keep.
const fs::file_time_type kWritten =
    fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000001}}) +
    std::chrono::milliseconds{500};

void write_queue_file(const fs::path& path, std::string_view text, fs::file_time_type time = kWritten) {
  testing::write_file(path, text);
  fs::last_write_time(path, time);
}

// What a remount leaves: a new folder at the path, a copy of each file in it (new
// inodes), the times kept.
void renumber(const fs::path& folder) {
  const fs::path old = folder.string() + ".before";
  fs::rename(folder, old);
  fs::create_directory(folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(old)) {
    fs::copy_file(entry.path(), folder / entry.path().filename());
    fs::last_write_time(folder / entry.path().filename(), fs::last_write_time(entry.path()));
  }
  fs::remove_all(old);
}

struct Seen {
  FolderIdentity folder;
  FileIdentity in_folder, by_path, opened, opened_in_current;
};

Seen look_at(const fs::path& door, const std::string& name) {
  Seen seen;
  HeldFolder held;
  EXPECT_EQ(held.open(door.string()), 0);
  seen.folder = held.identity();
  EXPECT_EQ(held.file_identity(name, seen.in_folder), 0);
  EXPECT_EQ(file_identity((door / name).string(), seen.by_path), 0);
  InputFile file;
  EXPECT_EQ(file.open((door / name).string()), 0);
  seen.opened = file.identity();
  const testing::ScopedCurrentDirectory in_door(door);
  InputFile relative;
  EXPECT_EQ(relative.open(name), 0);
  seen.opened_in_current = relative.identity();
  return seen;
}

TEST_F(IdentityByPath, AFolderAndItsFilesKeepTheirsAcrossARenumberingThatInodesDoNot) {
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "by path" : "by device and inode");
    identify_by_path_for_tests(by_path);
    const testing::TempDir temp;
    const fs::path door = real(temp) / "door";
    write_queue_file(door / "SDMSG.1", "a message");
    const Seen before = look_at(door, "SDMSG.1");
    // Each way of looking gives the one identity, so that what a run read is what it removes.
    EXPECT_EQ(before.by_path, before.in_folder);
    EXPECT_EQ(before.opened, before.in_folder);
    EXPECT_EQ(before.opened_in_current, before.in_folder);

    renumber(door);
    const Seen after = look_at(door, "SDMSG.1");
    EXPECT_EQ(after.folder == before.folder, by_path);
    EXPECT_EQ(after.in_folder == before.in_folder, by_path);
    EXPECT_EQ(after.opened_in_current == before.opened, by_path);
    if (by_path) {
      // Marked so, in bits that no device number has, and with FAT's even seconds.
      EXPECT_NE(after.folder.device & kIdentityByPath, 0u);
      EXPECT_NE(after.in_folder.device & kLocalTimes, 0u);
      EXPECT_EQ(after.in_folder.modified_seconds, 1700000000);
      EXPECT_EQ(after.in_folder.modified_nanoseconds, 0u);
    }
  }
}

// What still tells one queue file from another by path: each change below is made to
// a copy of the door folder, which is then looked at in the door folder's place.
TEST_F(IdentityByPath, TellsAnotherFileOfTheFolderOrOfAnotherFolderFromTheOne) {
  struct Case {
    const char* name;
    const char* folder;  // the copy's folder below the temporary one
    const char* file;
    std::string_view text;
    fs::file_time_type::duration moved;
    bool same;
  };
  const Case cases[] = {
      {"the same file again", "door", "SDMSG.1", "a message", {}, true},
      {"its name in small letters, as FAT takes it", "door", "sdmsg.1", "a message", {}, true},
      {"written an hour apart: a change of the zone", "door", "SDMSG.1", "a message", std::chrono::hours{1}, true},
      {"a second apart, within FAT's two", "door", "SDMSG.1", "a message", -std::chrono::seconds{1}, true},
      {"two seconds apart", "door", "SDMSG.1", "a message", std::chrono::seconds{2}, false},
      {"an hour and two seconds apart", "door", "SDMSG.1", "a message", std::chrono::seconds{3602}, false},
      {"a day and three hours apart", "door", "SDMSG.1", "a message", std::chrono::hours{27}, false},
      {"another size", "door", "SDMSG.1", "another message", {}, false},
      {"another name", "door", "SDMSG.2", "a message", {}, false},
      {"the same name in another folder", "other", "SDMSG.1", "a message", {}, false},
      {"the same name one folder down", "door/door", "SDMSG.1", "a message", {}, false},
  };
  const testing::TempDir temp;
  const fs::path door = real(temp) / "door";
  write_queue_file(door / "SDMSG.1", "a message");
  const Seen original = look_at(door, "SDMSG.1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir other_temp;
    const fs::path folder = real(other_temp) / c.folder;
    write_queue_file(folder / c.file, c.text, kWritten + c.moved);
    fs::rename(door, real(temp) / "aside");
    const fs::path standing_in = fs::path(c.folder) == "door" ? door : door.parent_path() / c.folder;
    fs::create_directories(standing_in.parent_path());
    fs::rename(folder, standing_in);
    const Seen seen = look_at(standing_in, c.file);
    EXPECT_EQ(seen.in_folder == original.in_folder, c.same);
    EXPECT_EQ(seen.opened == original.opened, c.same);
    fs::remove_all(standing_in);
    if (fs::exists(door)) fs::remove_all(door);
    fs::rename(real(temp) / "aside", door);
  }
}

}  // namespace
}  // namespace veldrix::dosfs

// A run killed, then the door folder renumbered as a remount of FAT renumbers it (a new
// inode for the folder and for each file, the names, sizes and times kept), then the
// next run. Where the platform layer tells files and folders apart by path, as it does
// on FAT, exFAT and network shares, the next run honours the record: it finishes a
// committed run's removals without posting again, and recovers a pending one, posting
// each message once. Where it tells them by device and inode, a renumbered folder is
// not the one the record names, and the run refuses. Where the machine can, the same
// on a real exFAT image mounted through FUSE, whose inode numbers follow the order in
// which files are looked up after each mount.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crash_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kByPath = "--identity-by-path";

// What a remount leaves of `folder`: a new folder at its path holding copies of its
// files, each with the time it had, moved by `times_moved` (FAT's times are in local
// time, read with the zone the system had when it started).
void renumber(const fs::path& folder, std::chrono::seconds times_moved) {
  const fs::path old = folder.string() + ".before";
  fs::rename(folder, old);
  fs::create_directory(folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(old)) {
    const fs::path copy = folder / entry.path().filename();
    fs::copy_file(entry.path(), copy);
    fs::last_write_time(copy, fs::last_write_time(entry.path()) + times_moved);
  }
  fs::remove_all(old);
}

struct Case {
  const char* name;
  std::vector<std::string> kill;  // where the first run is killed
  std::uint8_t state_left;        // the record's state it leaves
  bool by_path;
  std::chrono::seconds times_moved;
  const char* refusal;  // nullptr: the next run ends well
};

TEST(Remount, ARecordNamesTheDoorFolderAndItsFilesByWhatSurvivesIt) {
  const std::vector<std::string> committed = {"kill-at", "remove", "SDMSG.1", "1"};
  const std::vector<std::string> pending = {"kill-at", "write", "SFMSG05.PTR", "1"};
  const std::chrono::seconds none{0};
  const std::chrono::hours an_hour{1};
  const Case cases[] = {
      {"committed, by path", committed, 2, true, none, nullptr},
      {"committed, by path, the zone moved by an hour", committed, 2, true, an_hour, nullptr},
      {"pending, by path", pending, 1, true, none, nullptr},
      {"pending, by path, the zone moved by an hour", pending, 1, true, an_hour, nullptr},
      {"committed, by inode", committed, 2, false, none, "is not the folder that was there"},
      {"pending, by inode", pending, 1, false, none, "is not the folder that was there"},
  };
  const BaseBytes uninterrupted = uninterrupted_run({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashBoard board;
    std::vector<std::string> first = c.kill;
    if (c.by_path) first.push_back(kByPath);
    ASSERT_EQ(board.fault_runner(first).exit_status, kKilled);
    ASSERT_EQ(board.intent_state(), c.state_left);
    const BaseBytes killed = board.base_bytes();
    const int queued = board.queued_files();

    renumber(board.door(), c.times_moved);
    std::vector<std::string> then = {"count", (board.root() / "operations").string()};
    if (c.by_path) then.push_back(kByPath);
    const ProgramResult next = board.fault_runner(then);
    if (c.refusal != nullptr) {
      EXPECT_EQ(next.exit_status, 1);
      EXPECT_NE(next.err.find(c.refusal), std::string::npos) << next.err;
      EXPECT_EQ(board.base_bytes(), killed);
      EXPECT_EQ(board.queued_files(), queued);
      continue;
    }
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_NE(next.err.find("recovered"), std::string::npos) << next.err;
    EXPECT_EQ(board.queued_files(), 0);
    EXPECT_EQ(board.intent_state(), 0);
    const BaseBytes after = board.base_bytes();
    EXPECT_EQ(without_stamps(after.ptr), without_stamps(uninterrupted.ptr));
    EXPECT_EQ(after.idx, uninterrupted.idx);
    EXPECT_EQ(after.dat, uninterrupted.dat);
  }
}

// An exFAT image on a loop device, mounted through FUSE where a test asks.
class ExfatStick {
 public:
  // Why no stick can be made here; nullopt when one can.
  static std::optional<std::string> why_not() {
    if (::geteuid() != 0) return "needs root, for the loop device and the mount";
    for (const char* tool : {kMakeFs, kLoop, kMount, kUnmount}) {
      if (!fs::exists(tool)) {
        return "needs " + std::string(tool) + " (apt-get install exfatprogs exfat-fuse)";
      }
    }
    if (!fs::exists("/dev/fuse")) return "needs /dev/fuse, which this system has not";
    return std::nullopt;
  }

  explicit ExfatStick(const fs::path& image) {
    write_file(image, "");
    fs::resize_file(image, 8 << 20);
    if (tool(kMakeFs, {image.string()}).exit_status != 0) return;
    const ProgramResult loop = tool(kLoop, {"--find", "--show", image.string()});
    if (loop.exit_status == 0) device_ = loop.out.substr(0, loop.out.find('\n'));
  }
  ~ExfatStick() {
    unmount();
    if (!device_.empty()) tool(kLoop, {"--detach", device_});
  }
  ExfatStick(const ExfatStick&) = delete;
  ExfatStick& operator=(const ExfatStick&) = delete;

  // The error of the mount, empty once mounted.
  std::string mount_at(const fs::path& folder) {
    if (device_.empty()) return "no loop device for the image";
    fs::create_directories(folder);
    // Writable by root alone, as a run that stays root requires of its folders.
    const ProgramResult mounted = tool(kMount, {"-o", "umask=022", device_, folder.string()});
    if (mounted.exit_status != 0) return mounted.err;
    mounted_ = folder;
    return {};
  }
  void unmount() {
    if (mounted_.empty()) return;
    EXPECT_EQ(tool(kUnmount, {mounted_.string()}).exit_status, 0);
    mounted_.clear();
  }

 private:
  static constexpr const char* kMakeFs = "/usr/sbin/mkfs.exfat";
  static constexpr const char* kLoop = "/usr/sbin/losetup";
  static constexpr const char* kMount = "/usr/sbin/mount.exfat-fuse";
  static constexpr const char* kUnmount = "/usr/bin/umount";

  static ProgramResult tool(const char* program, const std::vector<std::string>& args) {
    return run_program(program, args, fs::temp_directory_path());
  }

  std::string device_;
  fs::path mounted_;
};

// Copies of the files of `from` put in `to` in the order of their names, each with
// its time.
void copy_files(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    fs::copy_file(from / name, to / name);
    fs::last_write_time(to / name, fs::last_write_time(from / name));
  }
}

TEST(Remount, OnARealExfatStickTheNextRunAfterARemountPostsEachMessageOnce) {
  if (const std::optional<std::string> why = ExfatStick::why_not()) GTEST_SKIP() << *why;
  {
    const TempDir probe;
    ExfatStick stick(probe / "stick.img");
    const std::string error = stick.mount_at(probe / "stick");
    if (!error.empty()) {
      GTEST_SKIP() << "needs an exFAT image mounted through FUSE, which this system refuses: "
                   << error;
    }
  }
  const std::vector<std::string> committed = {"kill-at", "remove", "SDMSG.1", "1"};
  const std::vector<std::string> pending = {"kill-at", "write", "SFMSG05.PTR", "1"};
  struct Case {
    const char* name;
    std::vector<std::string> kill;
    std::uint8_t state_left;
    const char* next_mount;  // the folder the stick is mounted at next, as an automounter may choose
  };
  const Case cases[] = {
      {"committed", committed, 2, "stick"},
      {"pending", pending, 1, "stick"},
      {"committed, mounted elsewhere next", committed, 2, "stick1"},
      {"pending, mounted elsewhere next", pending, 1, "stick1"},
  };
  const BaseBytes uninterrupted = uninterrupted_run({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashBoard board;
    ExfatStick stick(board.root() / "stick.img");
    ASSERT_EQ(stick.mount_at(board.root() / "stick"), "");
    // The door folder on the stick, after another folder; its files made in the order
    // of their names, each numbered as it is made.
    fs::create_directory(board.root() / "stick" / "OTHER");
    const fs::path door = board.root() / "stick" / "DOOR";
    fs::create_directory(door);
    copy_files(board.door(), door);
    ASSERT_EQ(board.run_in(door, VELDRIX_FAULT_RUNNER, c.kill).exit_status, kKilled);
    ASSERT_EQ(board.intent_state(), c.state_left);

    stick.unmount();
    const fs::path next_door = board.root() / c.next_mount / "DOOR";
    ASSERT_EQ(stick.mount_at(next_door.parent_path()), "");
    // Looked up against the order in which they were made: numbered anew. (A run
    // killed at its first removal may have removed others already, on its threads.)
    int there = 0;
    for (const char* name : {"SDMSG.3", "SDMSG.2", "SDMSG.1", "VELDRIX.CFG", "../OTHER"}) {
      there += fs::exists(next_door / name) ? 1 : 0;
    }
    EXPECT_GE(there, 3);
    const ProgramResult next = board.run_in(next_door, VELDRIX_BINARY, {});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_NE(next.err.find("recovered"), std::string::npos) << next.err;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_FALSE(fs::exists(next_door / ("SDMSG." + std::to_string(n)))) << n;
    }
    const BaseBytes after = board.base_bytes();
    EXPECT_EQ(without_stamps(after.ptr), without_stamps(uninterrupted.ptr));
    EXPECT_EQ(after.idx, uninterrupted.idx);
    EXPECT_EQ(after.dat, uninterrupted.dat);
  }
}

}  // namespace
}  // namespace veldrix::testing

// A run killed, then the door folder renumbered as a remount of FAT renumbers it (a new
// inode for the folder and for each file, the names, sizes and times kept), then the
// next run. Where the platform layer tells files and folders apart by path, as it does
// on FAT, exFAT and network shares, the next run honours the record: it finishes a
// committed run's removals without posting again, and recovers a pending one, posting
// each message once. Where it tells them by device and inode, a renumbered folder is
// not the one the record names, and the run refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

}  // namespace
}  // namespace veldrix::testing

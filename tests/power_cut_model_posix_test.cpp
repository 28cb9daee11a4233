// The power-cut model (power_cut.h) on changes made by hand: one that made too much
// durable would let every cut of power_cut_posix_test.cpp pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/files.h"
#include "power_cut.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

JournaledChange change(dosfs::FileOperation operation, std::string path, std::uint64_t offset = 0,
                       Bytes bytes = {}) {
  return {operation, std::move(path), offset, std::move(bytes)};
}

// Bytes as runs of one character: "1000A 24B".
std::string runs_of(const Bytes& bytes) {
  std::string runs;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] == bytes[at]) ++end;
    runs += (runs.empty() ? "" : " ") + std::to_string(end - at) + static_cast<char>(bytes[at]);
    at = end;
  }
  return runs;
}

// What the file at `path` holds in each state a cut after `cut` changes leaves, as runs;
// "none" for no file.
std::set<std::string> contents_after(const std::vector<DiskState>& states, std::size_t cut,
                                     const std::string& path) {
  std::set<std::string> contents;
  for (const DiskState& state : states) {
    if (std::find(state.cuts.begin(), state.cuts.end(), cut) == state.cuts.end()) continue;
    const auto file = state.files.find(path);
    contents.insert(file == state.files.end() ? "none" : runs_of(file->second.bytes));
  }
  return contents;
}

using Contents = std::set<std::string>;

TEST(PowerCutModel, KeepsSyncedDataAndLosesOrTearsWhatCameAfterAtSectors) {
  const TempDir root;
  write_file(root / "f" / "a", "xy");
  const BoardSnapshot before(root.path(), {});
  const std::string first(1000, 'A'), second(600, 'B');
  using dosfs::FileOperation;
  const std::vector<JournaledChange> changes = {
      change(FileOperation::write, "f/a", 0, Bytes(first.begin(), first.end())),
      change(FileOperation::sync, "f/a"),
      change(FileOperation::write, "f/a", 1000, Bytes(second.begin(), second.end())),
      change(FileOperation::truncate, "f/a", 10),
  };
  const std::vector<DiskState> states = power_cut_states(before, changes, {0, true, 1});
  // The first write spans two sectors: lost, kept, or either sector alone, with or
  // without the file's new size (the rest then reading as zeros); or its size alone.
  EXPECT_EQ(contents_after(states, 1, "f/a"),
            (Contents{"1x 1y", "1000A", "512A", std::string("512A 488") + '\0',
                      std::string("1x 1y 510") + '\0' + " 488A", std::string("1x 1y 998") + '\0'}));
  // Synced, it stays; the second write touches the sectors from 512, 1024 and 1536.
  EXPECT_EQ(contents_after(states, 3, "f/a"),
            (Contents{"1000A", "1000A 24B", "1000A 536B", "1000A 600B",
                      std::string("1000A 24") + '\0' + " 576B", std::string("1000A 24B 512") + '\0' + " 64B",
                      std::string("1000A 536B 64") + '\0', std::string("1000A 600") + '\0'}));
  // An unsynced cut back may be lost too: everything kept, everything lost, either alone.
  EXPECT_EQ(contents_after(states, 4, "f/a"), (Contents{"10A", "1000A", "1000A 600B"}));
}

TEST(PowerCutModel, KeepsAFoldersEntriesOnlyOnceItIsSynced) {
  const TempDir root;
  write_file(root / "d" / "old", "o");
  const BoardSnapshot before(root.path(), {});
  using dosfs::FileOperation;
  const std::vector<JournaledChange> changes = {
      change(FileOperation::open, "d/new"),
      change(FileOperation::write, "d/new", 0, {'n'}),
      change(FileOperation::sync, "d/new"),
      change(FileOperation::remove, "d/old"),
      change(FileOperation::sync, "d"),
  };
  const std::vector<DiskState> states = power_cut_states(before, changes, {4, true, 7});
  // Its data synced, the new file is there or not as its entry is; the removal alike.
  EXPECT_EQ(contents_after(states, 4, "d/new"), (Contents{"1n", "none"}));
  EXPECT_EQ(contents_after(states, 4, "d/old"), (Contents{"1o", "none"}));
  EXPECT_EQ(contents_after(states, 5, "d/new"), Contents{"1n"});
  EXPECT_EQ(contents_after(states, 5, "d/old"), Contents{"none"});
}

TEST(PowerCutModel, GivesADoorsFilesBackWithTheirIdentity) {
  const TempDir root;
  write_file(root / "door" / "SDMSG.1", "queued");
  write_file(root / "base" / "B", "base");
  dosfs::FileIdentity queued;
  ASSERT_EQ(dosfs::file_identity((root / "door" / "SDMSG.1").string(), queued), 0);
  const BoardSnapshot before(root.path(), {"door"});
  const std::vector<JournaledChange> changes = {
      change(dosfs::FileOperation::remove, "door/SDMSG.1"),
      change(dosfs::FileOperation::sync, "door")};
  const std::vector<DiskState> states = power_cut_states(before, changes, {0, false, 1});
  ASSERT_FALSE(states.empty());
  write_file(root / "stray", "left by a run");
  materialise(states.front(), before, root.path());
  dosfs::FileIdentity given_back;
  ASSERT_EQ(dosfs::file_identity((root / "door" / "SDMSG.1").string(), given_back), 0);
  EXPECT_EQ(given_back, queued);
  EXPECT_EQ(read_text(root / "base" / "B"), "base");
  EXPECT_FALSE(fs::exists(root / "stray"));
  materialise(states.back(), before, root.path());
  EXPECT_FALSE(fs::exists(root / "door" / "SDMSG.1"));
}

}  // namespace
}  // namespace veldrix::testing

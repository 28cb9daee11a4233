// Files read ahead on threads: each position of the list gets its own file, as its open
// found it, and every file the parse closes is closed on the threads with its read
// lease given back, none left open when the reading ahead ends.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dosfs/text_reader.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The read leases this process holds, as the kernel lists them.
std::size_t leases_held() {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  std::size_t count = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find(pid) != std::string::npos) ++count;
  }
  return count;
}

TEST(ReadAhead, EachPositionGetsItsFileAndEveryFileGoesWithItsLease) {
  const testing::TempDir folder;
  constexpr std::size_t kFiles = 41;
  constexpr std::size_t kMissing = 25;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back((folder / ("F." + std::to_string(i))).string());
    if (i != kMissing) testing::write_file(paths.back(), "file " + std::to_string(i) + "\r\nmore\r\n");
  }
  const std::size_t descriptors_before = open_descriptors();
  {
    // Windows of four on three threads, the next window read while one is parsed, as
    // the queue's reading does it.
    const ReadAheadShape shape{.one_by_one = 0, .window = 4, .threads = 3};
    ReadAhead ahead(shape, Links::refuse, Writers::refuse);
    const auto begin_window = [&](std::size_t first) {
      const std::size_t end = std::min(first + shape.window, kFiles);
      ahead.read_now(end - 1, paths[end - 1]);
      std::vector<std::string> names(paths.begin() + static_cast<std::ptrdiff_t>(first),
                                     paths.begin() + static_cast<std::ptrdiff_t>(end - 1));
      ahead.start(first, names);
    };
    begin_window(0);
    for (std::size_t i = 0; i < kFiles; ++i) {
      if (i % shape.window == 0 && i + shape.window < kFiles) begin_window(i + shape.window);
      SCOPED_TRACE("position " + std::to_string(i));
      FileReadAhead& file = ahead.at(i);
      EXPECT_EQ(file.path, paths[i]);
      if (i == kMissing) {
        EXPECT_EQ(file.error, ENOENT);
        continue;
      }
      ASSERT_EQ(file.error, 0);
      EXPECT_EQ(file.file.writers_unknown(), 0) << "no lease was taken";
      EXPECT_EQ(file.file.read_line(64).text, "file " + std::to_string(i));
      SinceOpen found = SinceOpen::changed;
      EXPECT_EQ(file.file.look_again(found), 0);
      EXPECT_EQ(found, SinceOpen::unchanged) << "the lease taken on a thread is not held";
      file.file.close();
    }
    // Files opened ahead and never parsed go with the reading ahead too.
    begin_window(kFiles - 2);
  }
  EXPECT_EQ(open_descriptors(), descriptors_before) << "a file read ahead was left open";
  EXPECT_EQ(leases_held(), 0u);
}

}  // namespace
}  // namespace veldrix::dosfs

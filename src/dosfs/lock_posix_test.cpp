// The folder lock through a symbolic link, which POSIX tests make freely.
#include "dosfs/lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace veldrix::dosfs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FolderLock, NeverWaitsOnAFolderThisProcessHoldsUnderAnotherPath) {
  testing::TempDir folder;
  testing::TempDir elsewhere;
  std::filesystem::create_directory_symlink(folder.path(), elsewhere / "link");
  FolderLock outer;
  ASSERT_EQ(outer.acquire(folder.path(), 1s), 0);
  {
    FolderLock inner;
    const auto start = Clock::now();
    EXPECT_EQ(inner.acquire(elsewhere / "link", 5s), 0);
    EXPECT_LT(Clock::now() - start, 1s);
  }
  // The inner lock held nothing of its own, so the outer one still holds the folder.
  EXPECT_FALSE(testing::OtherRunsLock(folder.path()).held());
}

}  // namespace
}  // namespace veldrix::dosfs

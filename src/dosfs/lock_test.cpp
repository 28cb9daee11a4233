#include "dosfs/lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "dosfs/files.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool free_for_others(const std::filesystem::path& folder) {
  return testing::OtherRunsLock(folder).held();
}

TEST(FolderLock, HoldsTheFolderUntilItGoesThoughFilesInItAreOpenedAndClosed) {
  testing::TempDir folder;
  {
    FolderLock lock;
    ASSERT_EQ(lock.acquire(folder.path().string(), 1s), 0);
    EXPECT_FALSE(free_for_others(folder.path()));
    {
      AppendFile file;
      ASSERT_EQ(file.create((folder / "SFMSG01.PTR").string(), 0644), 0);
    }
    AppendFile again;
    ASSERT_EQ(again.open_existing((folder / "SFMSG01.PTR").string()), 0);
    again.close();
    EXPECT_FALSE(free_for_others(folder.path()));
    // Listing the folder is never refused by its lock.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  }
  EXPECT_TRUE(free_for_others(folder.path()));
  // Nothing of the lock is left in the folder: only the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(FolderLock, GivesUpWhenAnotherHolderKeepsItPastTheWait) {
  testing::TempDir folder;
  testing::OtherRunsLock other(folder.path());
  ASSERT_TRUE(other.held());
  FolderLock lock;
  const auto start = Clock::now();
  EXPECT_EQ(lock.acquire(folder.path().string(), 150ms), EWOULDBLOCK);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(lock_failure_text(EWOULDBLOCK, 30s), "another veldrix run still holds it after 30 s");
}

TEST(FolderLock, TakesTheFolderOnceTheOtherHolderLetsGo) {
  testing::TempDir folder;
  testing::OtherRunsLock other(folder.path());
  ASSERT_TRUE(other.held());
  std::thread letting_go([&] {
    std::this_thread::sleep_for(100ms);
    other.release();
  });
  FolderLock lock;
  const auto start = Clock::now();
  EXPECT_EQ(lock.acquire(folder.path().string(), 5s), 0);
  EXPECT_GE(Clock::now() - start, 100ms);
  letting_go.join();
  EXPECT_FALSE(free_for_others(folder.path()));
}

TEST(FolderLock, SharedHoldersAdmitEachOtherAndKeepOutAnExclusiveOne) {
  using testing::OtherRunsLock;
  testing::TempDir folder;
  {
    FolderLock shared;
    ASSERT_EQ(shared.acquire(folder.path().string(), 1s, LockMode::shared), 0);
    EXPECT_TRUE(OtherRunsLock(folder.path(), LockMode::shared).held());
    EXPECT_FALSE(OtherRunsLock(folder.path(), LockMode::exclusive).held());
  }
  {
    FolderLock exclusive;
    ASSERT_EQ(exclusive.acquire(folder.path().string(), 1s, LockMode::exclusive), 0);
    EXPECT_FALSE(OtherRunsLock(folder.path(), LockMode::shared).held());
  }
  OtherRunsLock reader(folder.path(), LockMode::shared);
  ASSERT_TRUE(reader.held());
  {
    FolderLock shared;
    EXPECT_EQ(shared.acquire(folder.path().string(), 1s, LockMode::shared), 0);
  }
  FolderLock exclusive;
  EXPECT_EQ(exclusive.acquire(folder.path().string(), 100ms, LockMode::exclusive), EWOULDBLOCK);
}

TEST(FolderLock, ReportsAFolderThatIsNotThere) {
  testing::TempDir folder;
  FolderLock lock;
  EXPECT_EQ(lock.acquire((folder / "missing").string(), 1s), ENOENT);
}

}  // namespace
}  // namespace veldrix::dosfs

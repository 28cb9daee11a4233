// The folder lock under the other names Windows gives one folder: another case, the
// other separator, a trailing one. The lock knows the folder by its volume and index.
#include "dosfs/lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "test_support.h"

namespace veldrix::dosfs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(FolderLock, NeverWaitsOnAFolderThisProcessHoldsUnderAnotherSpelling) {
  testing::TempDir folder;
  const std::string path = folder.path().string();
  std::string forward = path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  FolderLock outer;
  ASSERT_EQ(outer.acquire(path, 1s), 0);
  for (const std::string& spelling : {upper_case(path), forward, path + "\\", forward + "/."}) {
    SCOPED_TRACE(spelling);
    FolderLock inner;
    const auto start = Clock::now();
    EXPECT_EQ(inner.acquire(spelling, 5s), 0);
    EXPECT_LT(Clock::now() - start, 1s);
  }
  EXPECT_FALSE(testing::OtherRunsLock(folder.path()).held());
}

}  // namespace
}  // namespace veldrix::dosfs

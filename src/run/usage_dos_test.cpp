// The DOS program's usage texts, checked here since they are plain text: the DOS
// build itself runs no unit tests.
#include "run/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veldrix::run {
namespace {

TEST(DosUsage, RefusesFlaggedByNameAndKeepsTheOptionsItHas) {
  const char* why = left_out_option("--flagged");
  ASSERT_NE(why, nullptr);
  EXPECT_TRUE(std::string_view(why).starts_with("--flagged is not available on DOS"));
  for (const char* kept : {"--verbose", "-v", "--dry-run", "--settle=5", "--log=RUN.LOG",
                           "--forget-interrupted-run", "--help", "/?", "--version"}) {
    EXPECT_EQ(left_out_option(kept), nullptr) << kept;
  }
  const std::string_view usage = usage_line();
  EXPECT_EQ(usage.find("--flagged"), std::string_view::npos);
  EXPECT_EQ(usage.find("--watch"), std::string_view::npos);
}

TEST(DosUsage, HelpFitsTheScreenInDosLinesAndSaysWhatIsLeftOut) {
  const std::string_view help = help_text();
  ASSERT_TRUE(help.ends_with("\r\n"));
  for (std::size_t start = 0; start < help.size();) {
    const std::size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string_view::npos);
    const std::string_view line = help.substr(start, end - start);
    ASSERT_TRUE(line.ends_with('\r')) << line;
    EXPECT_LE(line.size() - 1, 79u) << line;
    start = end + 1;
  }
  for (const char* left_out : {"--watch", "--flagged", "VELDRIX_DRIVE_", "root", "386"}) {
    EXPECT_NE(help.find(left_out), std::string_view::npos) << left_out;
  }
}

}  // namespace
}  // namespace veldrix::run

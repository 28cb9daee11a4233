// VELDRIX.NXT is never read through a link: whoever may write the door folder could
// point one at a file of any number and have a run take a gap for posted files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

TEST(QueueInParts, ALinkInThePlaceOfItsFileIsIgnoredAndLeft) {
  const TinyBoard board(/*delete_after_posting=*/true);
  const std::filesystem::path target = board.root() / "elsewhere";
  write_file(target, std::string("2\r\n"));
  std::filesystem::create_symlink(target, board.door() / "VELDRIX.NXT");
  board.queue(3, {"All", "Waits behind the gap", "text\n"});
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("ignored VELDRIX.NXT"), std::string::npos) << run.err;
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_symlink(board.door() / "VELDRIX.NXT"));
}

}  // namespace
}  // namespace veldrix::testing

// The run opens SDMSG.n under its exact name and looks for another case only when that
// fails; both roads must end at the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

constexpr std::size_t kHeaderSize = 256;

// Settings that post into conference 5 in the run's own folder, which is also the host
// folder naming itself as the message directory; each file is deleted.
void write_board(const TempDir& folder) {
  write_settings(folder.path(), {.from = "Desk", .free_line = "free", .code = "code",
                                 .host = ".", .conference = "5", .delete_option = "Y"});
  write_node(folder.path(), folder.path().string());
}

std::string message_to(const std::string& addressee) {
  return message_text({addressee, "Subject", "Hello\n"});
}

std::string posted_addressee(const TempDir& folder, std::size_t message) {
  return read_base(folder.path(), 5).messages.at(message).to_name;
}

TEST(MessageFileLookup, FindsFilesWhoseNameDiffersInCaseAndRemovesThem) {
  TempDir folder;
  write_board(folder);
  write_file(folder / "sdmsg.1", message_to("Lower"));
  write_file(folder / "SDMSG.2", message_to("Exact"));
  write_file(folder / "SdMsg.3", message_to("Mixed"));

  const ProgramResult result = run_program(VELDRIX_BINARY, {}, folder.path());

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const Bytes ptr = read_file(folder / "SFMSG05.PTR");
  ASSERT_EQ(ptr.size(), 3 * kHeaderSize);
  EXPECT_EQ(posted_addressee(folder, 0), "Lower");
  EXPECT_EQ(posted_addressee(folder, 1), "Exact");
  EXPECT_EQ(posted_addressee(folder, 2), "Mixed");
  for (const char* name : {"sdmsg.1", "SDMSG.2", "SdMsg.3"}) {
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  }
}

TEST(MessageFileLookup, ExactNameWinsOverOtherCases) {
  if (!names_differing_in_case_coexist()) {
    GTEST_SKIP() << "needs a file system that tells names apart by case: this one keeps one of "
                    "SDMSG.1 and sdmsg.1";
  }
  TempDir folder;
  write_board(folder);
  write_file(folder / "SDMSG.1", message_to("Exact"));
  write_file(folder / "sdmsg.1", message_to("Lower"));

  const ProgramResult result = run_program(VELDRIX_BINARY, {}, folder.path());

  EXPECT_EQ(result.exit_status, 0);
  const Bytes ptr = read_file(folder / "SFMSG05.PTR");
  ASSERT_EQ(ptr.size(), kHeaderSize);
  EXPECT_EQ(posted_addressee(folder, 0), "Exact");
  EXPECT_FALSE(std::filesystem::exists(folder / "SDMSG.1"));
  EXPECT_TRUE(std::filesystem::exists(folder / "sdmsg.1"));
}

}  // namespace
}  // namespace veldrix::testing

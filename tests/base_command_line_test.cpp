// veldrix-base's command line: help and version by their short forms, and what it
// refuses, each with one line and its status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"
#include "three_messages.h"

namespace veldrix {
namespace {

using testing::Bytes;
using testing::TinyBoard;
using testing::read_file;
using testing::write_file;
using testing::queue_three_messages;

// -h and -V as veldrix has them: short options combine, "--" ends the options, --help
// wins over --version, and an unknown option is refused even beside --help. "-?" and
// "/?" are --help too, but "/?" only before "--".
TEST(BaseTool, AnswersHelpAndVersionByTheirShortFormsToo) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  enum class Answer { kHelp, kVersion, kRefused, kCommand };
  const struct {
    std::vector<std::string> args;
    Answer answer;
    const char* refusal = "";
  } cases[] = {
      {{"--help"}, Answer::kHelp},
      {{"-h"}, Answer::kHelp},
      {{"-hV"}, Answer::kHelp},
      {{"-V", "--help"}, Answer::kHelp},
      {{"--version", "-h"}, Answer::kHelp},
      {{"list", "5", "-h"}, Answer::kHelp},
      {{"frob", "-h"}, Answer::kHelp},
      {{"/?"}, Answer::kHelp},
      {{"-?"}, Answer::kHelp},
      {{"-V?"}, Answer::kHelp},
      {{"check", "5", "/?"}, Answer::kHelp},
      {{"--version"}, Answer::kVersion},
      {{"-V"}, Answer::kVersion},
      {{"-VV"}, Answer::kVersion},
      {{"check", "5", "-V"}, Answer::kVersion},
      {{"-hx"}, Answer::kRefused, "unknown option -hx"},
      {{"--help", "--bogus"}, Answer::kRefused, "unknown option --bogus"},
      {{"-v"}, Answer::kRefused, "unknown option -v"},
      {{"--", "-h"}, Answer::kRefused, "unknown command -h"},
      {{"--", "/?"}, Answer::kRefused, "unknown command /?"},
      {{"/h"}, Answer::kRefused, "unknown command /h"},
      {{"/?", "--bogus"}, Answer::kRefused, "unknown option --bogus"},
      {{"check", "5", "--", "-V"}, Answer::kRefused, "usage: veldrix-base check CONF"},
      {{"check", "5"}, Answer::kCommand},
      {{"--dir", board.messages().string(), "check", "5"}, Answer::kCommand},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const testing::ProgramResult result = board.base(c.args);
    switch (c.answer) {
      case Answer::kHelp:
        EXPECT_EQ(result.exit_status, 0) << label;
        EXPECT_TRUE(result.out.starts_with("Usage: veldrix-base ")) << label << result.out;
        for (const char* item : {"-h, -?, /?, --help", "-V, --version", "--dir", "--json", "--raw"}) {
          EXPECT_NE(result.out.find(item), std::string::npos) << label << item;
        }
        EXPECT_EQ(result.err, "") << label;
        break;
      case Answer::kVersion:
        EXPECT_EQ(result.exit_status, 0) << label;
        EXPECT_EQ(result.out, "veldrix-base " VELDRIX_VERSION "\n" VELDRIX_COPYRIGHT
                              "\nReleased under the " VELDRIX_LICENSE ", without any warranty.\n")
            << label;
        EXPECT_EQ(result.err, "") << label;
        break;
      case Answer::kRefused:
        EXPECT_EQ(result.exit_status, 2) << label;
        EXPECT_EQ(result.out, "") << label;
        EXPECT_TRUE(result.err.starts_with("veldrix-base: " + std::string(c.refusal)))
            << label << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label;
        break;
      case Answer::kCommand:
        EXPECT_EQ(result.exit_status, 0) << label << result.err;
        EXPECT_EQ(result.out, "conference 5: 3 messages, sound\n") << label;
        break;
    }
  }
}

TEST(BaseTool, RefusesBadInputWithOneLineAndStatus2) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  testing::TempDir elsewhere;
  const struct {
    std::vector<std::string> args;
    const char* says;
    bool in_door = true;
  } cases[] = {
      {{}, "no command given"},
      {{"frob", "5"}, "unknown command frob"},
      {{"list"}, "usage: veldrix-base list CONF"},
      {{"list", "x"}, "the conference is a number"},
      {{"list", "40000"}, "the conference is a number"},
      {{"read", "5", "0"}, "the message number is a number from 1 on"},
      {{"read", "5", "4"}, "there is no message 4"},
      {{"list", "6"}, "conference 6 has no message base"},
      {{"list", "-6"}, "conference -6 has no message base"},  // a number, not an option
      {{"list", "5", "--raw"}, "--raw goes with read only"},
      {{"check", "5", "--dry-run"}, "--dry-run goes with repair only"},
      {{"post", "5", "--from", "a", "--to", "b", "--subject", "c", "--dry-run"},
       "--dry-run goes with repair only"},
      {{"repair"}, "usage: veldrix-base repair CONF"},
      {{"repair", "5", "6"}, "usage: veldrix-base repair CONF"},
      {{"--bogus", "check", "5"}, "unknown option --bogus"},
      {{"check", "5", "--dir"}, "--dir needs a folder"},
      {{"check", "5"}, "cannot find VELDRIX.CFG here", false},
  };
  for (const auto& c : cases) {
    const testing::ProgramResult result =
        c.in_door ? board.base(c.args)
                  : testing::run_program(VELDRIX_BASE_BINARY, c.args, elsewhere.path());
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 2) << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_TRUE(result.err.starts_with("veldrix-base: ")) << label << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << label << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label << result.err;
  }
}

TEST(BaseTool, RefusesFilesItCannotUse) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  const Bytes ptr = read_file(board.base_file("PTR"));

  std::filesystem::resize_file(board.base_file("PTR"), 300);
  const testing::ProgramResult truncated = board.base({"list", "5"});
  EXPECT_EQ(truncated.exit_status, 2);
  EXPECT_NE(truncated.err.find("SFMSG05.PTR is truncated"), std::string::npos) << truncated.err;
  write_file(board.base_file("PTR"), ptr);

  std::filesystem::remove(board.base_file("DAT"));
  std::filesystem::create_directory(board.base_file("DAT"));
  const testing::ProgramResult folder = board.base({"check", "5"});
  EXPECT_EQ(folder.exit_status, 2);
  EXPECT_EQ(folder.err, "veldrix-base: cannot read " + board.base_file("DAT").string() +
                            ": Is a directory\n");
}

}  // namespace
}  // namespace veldrix

// --help and --version when their answer cannot be written: standard output on a full
// device or closed, as only a POSIX shell sets it up; and veldrix-base's commands the
// same.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

// The exit status of `command` run by the shell in `folder`, its stderr in `err`.
int shell(const std::filesystem::path& folder, const std::string& command, std::string& err) {
  const TempDir capture;
  const std::string line = "cd '" + folder.string() + "' && " + command + " 2>'" +
                           (capture / "err").string() + "'";
  const int status = std::system(line.c_str());
  err = read_text(capture / "err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Failure {
  const char* redirect;
  const char* error;
};
constexpr Failure kFailures[] = {{">/dev/full", "No space left on device"},
                                 {">&-", "Bad file descriptor"}};

TEST(Options, HelpAndVersionFailWhenTheirAnswerCannotBeWritten) {
  const TempDir folder;
  const struct {
    const char* program;
    const char* name;
  } programs[] = {{VELDRIX_BINARY, "veldrix"}, {VELDRIX_BASE_BINARY, "veldrix-base"}};
  for (const auto& program : programs) {
    for (const char* option : {"--help", "-h", "--version", "-V"}) {
      for (const Failure& failure : kFailures) {
        const std::string command =
            std::string(program.program) + " " + option + " " + failure.redirect;
        SCOPED_TRACE(command);
        std::string err;
        EXPECT_EQ(shell(folder.path(), command, err), 1);
        EXPECT_EQ(err, std::string(program.name) + ": cannot write to standard output: " +
                           failure.error + "\n");
      }
    }
    std::string err;
    EXPECT_EQ(shell(folder.path(), std::string(program.program) + " --help >/dev/null", err), 0);
    EXPECT_EQ(err, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A listing cut short must not pass for the whole base, nor a check for a sound one.
TEST(Options, BaseCommandsFailWhenTheirOutputCannotBeWritten) {
  TinyBoard board;
  board.queue(1, {"Sysop", "Hello", "Hi\n"});
  board.queue(2, {"All", "Again", std::string(1000, 'x')});
  ASSERT_EQ(board.veldrix().exit_status, 0);
  std::filesystem::resize_file(board.base_file("DAT"), 5 * 128);  // message 2 cut short
  const std::string base =
      std::string(VELDRIX_BASE_BINARY) + " --dir '" + board.messages().string() + "' ";
  for (const char* command : {"list 5", "list 5 --json", "read 5 1", "read 5 1 --raw", "check 5",
                              "read 5 2"}) {
    for (const Failure& failure : kFailures) {
      const std::string line = base + command + " " + failure.redirect;
      SCOPED_TRACE(line);
      std::string err;
      EXPECT_EQ(shell(board.door(), line, err), 1);
      EXPECT_EQ(err, std::string("veldrix-base: cannot write to standard output: ") +
                         failure.error + "\n");
    }
  }
}

}  // namespace
}  // namespace veldrix::testing

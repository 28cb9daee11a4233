// --help and --version when their answer cannot be written: standard output on a full
// device or closed, as only a POSIX shell sets it up.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

TEST(Options, HelpAndVersionFailWhenTheirAnswerCannotBeWritten) {
  struct Failure {
    const char* redirect;
    const char* error;
  };
  const Failure failures[] = {{">/dev/full", "No space left on device"},
                              {">&-", "Bad file descriptor"}};
  const TempDir folder;
  for (const char* option : {"--help", "-h", "--version", "-V"}) {
    for (const Failure& failure : failures) {
      const std::string command = std::string(VELDRIX_BINARY) + " " + option + " " + failure.redirect;
      SCOPED_TRACE(command);
      std::string err;
      EXPECT_EQ(shell(folder.path(), command, err), 1);
      EXPECT_EQ(err, std::string("veldrix: cannot write to standard output: ") + failure.error + "\n");
    }
  }
  std::string err;
  EXPECT_EQ(shell(folder.path(), std::string(VELDRIX_BINARY) + " --help >/dev/null", err), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace veldrix::testing

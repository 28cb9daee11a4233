// veldrixw.exe, veldrix without a console window, started as Windows starts it at logon:
// with no standard streams at all. Without --log it refuses to run, since nothing it
// said would reach anyone; with one, each run's line, a failure's too, is there.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// The exit status of `program` run in `folder` with `args` and no standard streams, as
// the Task Scheduler or a logon starts a program without a console: the handles are
// given, as none (else wine hands ours on). -1 when it could not be started.
int run_without_streams(const std::string& program, const std::vector<std::string>& args,
                        const fs::path& folder) {
  std::wstring command_line = L"\"" + fs::path(program).wstring() + L"\"";
  for (const std::string& arg : args) command_line += L" \"" + fs::path(arg).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // and each of them null
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  DWORD code = 0;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(Windowless, RunsOnlyWithALogWhichThenHoldsWhatItWouldHaveSaid) {
  struct Case {
    const char* label;
    bool logged;
    bool misdirected;  // the host directory on a drive no variable maps
    int exit_status;
    std::size_t posted;
    std::string line;  // the log's line after the folder; empty for no log
  };
  const Case cases[] = {
      {"no log", false, false, 2, 0, ""},
      {"a log", true, false, 0, 1, "posted 1 message, number 1, into conference 5"},
      {"a log, and a run that fails", true, true, 2, 0,
       "cannot resolve X:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X " + unset_drive_reason('X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TinyBoard board;
    board.queue(1, {"Sysop", "Hello", "Hi\n"});
    if (c.misdirected) {
      std::string settings = read_text(board.door() / "VELDRIX.CFG");
      settings.replace(settings.find("C:\\BBS"), 2, "X:");
      write_file(board.door() / "VELDRIX.CFG", settings);
    }
    const ScopedEnv drive("VELDRIX_DRIVE_C", (board.root() / "c").string());
    const fs::path log = board.root() / "VELDRIX.LOG";
    std::vector<std::string> args;
    if (c.logged) args = {"--log", log.string()};
    EXPECT_EQ(run_without_streams(built_program("veldrixw.exe"), args, board.door()),
              c.exit_status);
    EXPECT_EQ(read_base(board.messages(), 5).messages.size(), c.posted);
    EXPECT_TRUE(board.door_holds("SDMSG.1"));  // the delete option is off
    if (c.line.empty()) {
      EXPECT_FALSE(fs::exists(log));
      continue;
    }
    const std::vector<std::string> lines = log_lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 1u) << read_text(log);
    EXPECT_TRUE(lines[0].ends_with(": " + c.line)) << lines[0];
  }
}

}  // namespace
}  // namespace veldrix::testing

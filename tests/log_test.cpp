// veldrix --log FILE, run as the built program: one line per run with the time, the
// door folder and what was posted or why not; none for a run with nothing to post
// unless --verbose; a log that cannot be opened ends the run before anything is read;
// runs writing at once never mix their lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// A line "2026-12-24 11:30:05 <folder>: <what>" in its parts, which holds no line end
// of its own.
struct LogLine {
  std::string time;
  std::string folder;
  std::string what;
};

bool parse_line(const std::string& line, LogLine& parts) {
  constexpr std::size_t kTime = 19;  // "2026-12-24 11:30:05"
  const std::size_t folder_end = line.find(": ", kTime + 1);
  if (line.size() <= kTime || line[kTime] != ' ' || folder_end == std::string::npos) return false;
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  parts = {line.substr(0, kTime), line.substr(kTime + 1, folder_end - kTime - 1),
           line.substr(folder_end + 2)};
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kTime; ++i) {
    const bool digit = parts.time[i] >= '0' && parts.time[i] <= '9';
    if (shape[i] == 'd' ? !digit : parts.time[i] != shape[i]) return false;
  }
  return true;
}

TEST(Log, OneLinePerRunThatPostedOrFailed) {
  struct Case {
    const char* label;
    int queued;
    bool misdirected;  // the host directory on a drive no variable maps
    std::vector<std::string> args;
    int exit_status;
    std::string logged;  // what the line says after the folder; empty for no line
  };
  const Case cases[] = {
      {"posted", 2, false, {}, 0, "posted 2 messages, numbers 1 to 2, into conference 5"},
      {"nothing to post", 0, false, {}, 0, ""},
      {"nothing to post, verbose", 0, false, {"--verbose"}, 0, "nothing to post"},
      {"a flagged run without a flag", 1, false, {"--flagged"}, 0, ""},
      {"refused", 1, true, {}, 2,
       "cannot resolve X:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X " + unset_drive_reason('X')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TinyBoard board;
    for (int n = 1; n <= c.queued; ++n) board.queue(n, {"Sysop", "Hello", "Hi\n"});
    if (c.misdirected) {
      std::string settings = read_text(board.door() / "VELDRIX.CFG");
      settings.replace(settings.find("C:\\BBS"), 2, "X:");
      write_file(board.door() / "VELDRIX.CFG", settings);
    }
    const fs::path log = board.root() / "veldrix.log";
    std::vector<std::string> args = {"--log", log.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult run = board.veldrix(args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    const std::vector<std::string> lines = log_lines_of(read_text(log));
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << read_text(log);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << read_text(log);
    LogLine parts;
    ASSERT_TRUE(parse_line(lines[0], parts)) << lines[0];
    EXPECT_EQ(fs::canonical(parts.folder), fs::canonical(board.door()));
    EXPECT_EQ(parts.what, c.logged);
  }
}

TEST(Log, ALogThatCannotBeOpenedEndsTheRunBeforeAnythingIsRead) {
  TinyBoard board;
  board.queue(1, {"Sysop", "Hello", "Hi\n"});
  const auto before = tree_snapshot(board.root().path());
  const fs::path log = board.root() / "no-such-folder" / "veldrix.log";
  const ProgramResult run = board.veldrix({"--log=" + log.string()});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "veldrix: cannot open the log " + log.string() + ": No such file or directory\n");
  EXPECT_EQ(tree_snapshot(board.root().path()), before);
}

TEST(Log, RunsWritingAtOnceNeverMixTheirLines) {
  constexpr int kRuns = 8;
  const TempDir shared;
  const fs::path log = shared / "veldrix.log";
  std::vector<std::unique_ptr<TinyBoard>> boards;
  std::vector<RunningProgram> runs;
  const TempDir capture;
  for (int i = 0; i < kRuns; ++i) {
    boards.push_back(std::make_unique<TinyBoard>());
    for (int n = 1; n <= 3; ++n) boards.back()->queue(n, {"Sysop", "Hello", "Hi\n"});
  }
  for (const auto& board : boards) {
    runs.push_back(board->start_in_door(VELDRIX_BINARY, {"--log", log.string()}, capture));
  }
  for (const RunningProgram& run : runs) EXPECT_EQ(wait_program(run).exit_status, 0);
  const std::vector<std::string> lines = log_lines_of(read_text(log));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRuns)) << read_text(log);
  for (const std::string& line : lines) {
    LogLine parts;
    ASSERT_TRUE(parse_line(line, parts)) << line;
    EXPECT_EQ(parts.what, "posted 3 messages, numbers 1 to 3, into conference 5");
  }
}

}  // namespace
}  // namespace veldrix::testing

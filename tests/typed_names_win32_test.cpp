// Names with letters that no ANSI code page of Windows holds all of, as a sysop types
// them: a board's drive mapped to such a folder and a log named so are the ones meant,
// since the programs read their command line and environment as typed, in UTF-16.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

TEST(TypedNames, ADriveFolderAndALogNamedBeyondTheAnsiCodePageAreTheOnesNamed) {
  TinyBoard board;
  board.queue(1, {"Sysop", "Hello", "Hi\n"});
  const fs::path drive = board.root().path() / fs::path(u8"c \u03A3\u03C0 \u2550");
  fs::rename(board.root() / "c", drive);
  board.map_drive('C', drive);
  const fs::path log = board.root().path() / fs::path(u8"VELDRIX \u03A9.LOG");
  const ProgramResult run = board.veldrix({"--log", utf8_text(log)});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_base(drive / "BBS" / "MSGS", 5).messages.size(), 1u);
  const std::vector<std::string> lines = log_lines_of(read_text(log));
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_TRUE(lines[0].ends_with(": posted 1 message, number 1, into conference 5")) << lines[0];
}

}  // namespace
}  // namespace veldrix::testing

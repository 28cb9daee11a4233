// veldrix --verbose and --dry-run, run on a tiny board.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "board.h"
#include "test_support.h"

namespace veldrix {
namespace {

using testing::Bytes;
using testing::TinyBoard;

// A base holding one message of 3 blocks (blocks 0 to 2, zero block 3), and two more
// messages queued: "Hello" of 1 text block and "Long" of 3 (300 characters), each with
// the two closing blocks.
void post_one_and_queue_two(const TinyBoard& board) {
  board.queue(1, {"All", "First", "one\n"});
  ASSERT_EQ(board.veldrix().exit_status, 0);
  board.queue(1, {"All", "Hello", "Caf\x82\n"});
  board.queue(2, {"Bob", "Long", std::string(300, 'z')});
}

TEST(VerboseRun, ShowsTheSettingsThePathsAndEachPost) {
  TinyBoard board;
  post_one_and_queue_two(board);
  // The host path of a file under drive C:'s folder, with the host's separators.
  const auto c = [&](const char* relative) {
    return (board.root() / "c" / std::filesystem::path(relative).make_preferred()).string();
  };

  const testing::ProgramResult result = board.veldrix({"--verbose"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "veldrix: from-name \"Mark Sysop\"\n"
            "veldrix: bonus on\n"
            "veldrix: host directory \"C:\\BBS\\\"\n"
            "veldrix: message directory \"C:\\BBS\\MSGS\\\"\n"
            "veldrix: conference 5, flagged, short name \"GENERAL \"\n"
            "veldrix: delete after posting off\n"
            "veldrix: VELDRIX.CFG resolves to VELDRIX.CFG\n"
            "veldrix: C:\\BBS\\SFNODE.DAT resolves to " + c("BBS/SFNODE.DAT") + "\n"
            "veldrix: C:\\BBS\\SFMCONF.DAT resolves to " + c("BBS/SFMCONF.DAT") + "\n"
            "veldrix: C:\\BBS\\MSGS\\SFMSG05.PTR resolves to " + c("BBS/MSGS/SFMSG05.PTR") + "\n"
            "veldrix: C:\\BBS\\MSGS\\SFMSG05.IDX resolves to " + c("BBS/MSGS/SFMSG05.IDX") + "\n"
            "veldrix: C:\\BBS\\MSGS\\SFMSG05.DAT resolves to " + c("BBS/MSGS/SFMSG05.DAT") + "\n"
            "veldrix: SDMSG.1: message 2, first block 4, 3 blocks, to \"All\", subject \"Hello\"\n"
            "veldrix: SDMSG.2: message 3, first block 8, 5 blocks, to \"Bob\", subject \"Long\"\n");
}

TEST(VerboseRun, DryRunChangesNoFileAndForetellsTheRealRun) {
  TinyBoard board(/*delete_after_posting=*/true);
  post_one_and_queue_two(board);
  const std::filesystem::path root = board.root().path();
  const std::map<std::string, Bytes> before = testing::tree_snapshot(root);

  const testing::ProgramResult dry = board.veldrix({"--dry-run"});
  EXPECT_EQ(dry.exit_status, 0);
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(testing::tree_snapshot(root), before);

  const testing::ProgramResult real = board.veldrix({"--verbose"});
  EXPECT_EQ(real.exit_status, 0);
  EXPECT_EQ(dry.err, "veldrix: dry run: nothing is written or removed\n" + real.err);
  EXPECT_FALSE(std::filesystem::exists(board.door() / "SDMSG.1"));
  EXPECT_EQ(std::filesystem::file_size(board.base_file("PTR")), 3u * 256);
}

TEST(VerboseRun, DryRunOnAFullBaseStopsItsPreviewAtTheMessageTheRealRunRefuses) {
  TinyBoard board(/*delete_after_posting=*/true);
  // Sparse: block 65535 is the last a header can point at, so SDMSG.1 fits and SDMSG.2
  // does not.
  testing::write_file(board.base_file("DAT"), "");
  std::filesystem::resize_file(board.base_file("DAT"), 65535u * 128u);
  board.queue(1, {"All", "Fits", "one\n"});
  board.queue(2, {"All", "Too many", "two\n"});
  board.queue(3, {"All", "Never looked at", "three\n"});
  const auto before = testing::tree_snapshot(board.root().path());

  const testing::ProgramResult dry = board.veldrix({"--dry-run"});
  EXPECT_EQ(dry.exit_status, 1);
  EXPECT_EQ(testing::tree_snapshot(board.root().path()), before);
  const std::string refusal = "veldrix: cannot post SDMSG.2: " + board.base_file("DAT").string() +
                              ": message base is full (a header cannot point past block 65535)\n";
  EXPECT_TRUE(dry.err.ends_with(
      "veldrix: SDMSG.1: message 1, first block 65535, 3 blocks, to \"All\", subject \"Fits\"\n" +
      refusal))
      << dry.err;
  EXPECT_EQ(dry.err.find("Too many"), std::string::npos) << "no preview line for the refused message";

  const testing::ProgramResult real = board.veldrix();
  EXPECT_EQ(real.exit_status, 1);
  EXPECT_EQ(real.err, refusal);
  EXPECT_EQ(testing::tree_snapshot(board.root().path()), before);
}

// A text longer than its ten blocks is cut: --dry-run and --verbose say so in a line after
// the post's, counting what was dropped as the blocks would have held it; a normal run
// says nothing.
TEST(VerboseRun, NamesEachMessageWhoseTextWasCutWithWhatWasKeptAndDropped) {
  std::string lines;  // 40 lines of 63 characters and a line end: 2,560 characters
  for (int i = 0; i < 40; ++i) lines += std::string(63, 'l') + "\n";
  const struct {
    const char* name;
    std::string text;
    const char* dropped;  // none when the text fits
  } cases[] = {
      {"exactly ten blocks", std::string(1270, 'k'), nullptr},
      {"one character more", std::string(1271, 'k'), "1"},
      {"ten blocks and their line end", std::string(1270, 'k') + "\n", "1"},
      {"lines ending in CR LF: the line ends count, the carriage returns do not", lines, "1290"},
      {"byte 26 ends the text", std::string(1300, 'k') + "\x1A" + std::string(500, 'k'), "30"},
      {"more than a run counts", std::string(1270 + (std::size_t{1} << 20) + 1, 'k'),
       "more than 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TinyBoard board;
    board.queue(1, {"All", "Short", "fits\n"});
    board.queue(2, {"Bob", "Long", c.text});
    const std::string cut = c.dropped == nullptr
                                ? ""
                                : "veldrix: SDMSG.2: text cut: 1270 characters kept (10 blocks), " +
                                      std::string(c.dropped) + " dropped\n";
    for (const char* option : {"--dry-run", "--verbose"}) {
      SCOPED_TRACE(option);
      const testing::ProgramResult run = board.veldrix({option});
      EXPECT_EQ(run.exit_status, 0);
      const std::size_t post = run.err.find("veldrix: SDMSG.2: message ");
      ASSERT_NE(post, std::string::npos) << run.err;
      EXPECT_EQ(run.err.substr(run.err.find('\n', post) + 1), cut);
      EXPECT_EQ(run.err.find("SDMSG.1: text cut"), std::string::npos) << run.err;
    }
    const testing::ProgramResult quiet = board.veldrix();
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

}  // namespace
}  // namespace veldrix

namespace veldrix {
namespace {

// A verbose run that finds nothing to do says so in one line, last: nothing queued, or,
// for a flagged run, no flag (then nothing else is read at all).
TEST(VerboseRun, SaysInOneLineThatThereIsNothingToDo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* last_line;
  } cases[] = {
      {"an empty queue", {"--verbose"}, "veldrix: no SDMSG.1 here: nothing to post"},
      {"a flagged run without a flag", {"--verbose", "--flagged"},
       "veldrix: no VELDRIX.RUN here: nothing to post until the door leaves one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyBoard board;
    const testing::ProgramResult run = board.veldrix(c.args);
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> lines = testing::lines_of(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_EQ(board.veldrix(std::vector<std::string>(c.args.begin() + 1, c.args.end())).err, "")
        << "without --verbose, nothing";
  }
  TinyBoard board;
  board.queue(2, {"All", "Behind a gap", "text\n"});
  const std::string gap = board.veldrix({"--verbose"}).err;
  EXPECT_EQ(gap.find("nothing to post"), std::string::npos) << "a gap says why instead: " << gap;
}

}  // namespace
}  // namespace veldrix

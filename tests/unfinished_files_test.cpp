// Queue files that may not be whole yet, run as the built program: one that another
// program still has open for writing (here the test itself, as the door or DOSBox
// would) and, with --settle, one modified too recently. Without a flag such a file
// holds back the whole queue; a flagged run skips it and keeps its flag; a later run
// posts it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "common/formatted.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// Long enough ago for any --settle a test gives; whole seconds.
const fs::file_time_type kRested = std::chrono::floor<std::chrono::seconds>(
    fs::file_time_type::clock::now() - std::chrono::minutes(10));

struct UnfinishedBoard : TinyBoard {
  UnfinishedBoard() : TinyBoard(/*delete_after_posting=*/true) {}

  // SDMSG.1 to SDMSG.n, each with its own name as the subject, all rested.
  void queue_files(int count) const {
    for (int n = 1; n <= count; ++n) {
      const std::string name = "SDMSG." + std::to_string(n);
      write_file(door() / name, message_text({"Sysop", name, "Hi\n"}));
      fs::last_write_time(door() / name, kRested);
    }
  }
  void put_flag() const {
    write_file(door() / "VELDRIX.RUN", "done\r\n");
    fs::last_write_time(door() / "VELDRIX.RUN", kRested + std::chrono::minutes(1));
  }
};

using Names = std::vector<std::string>;

TEST(UnfinishedFiles, AFileOpenForWritingIsPostedOnlyOnceClosed) {
  struct Case {
    const char* label;
    bool flagged;
    Names first_posts;  // while SDMSG.2 is held
    const char* verbose_line;
  };
  const Case cases[] = {
      // Posting SDMSG.1 would leave SDMSG.2 behind a gap: nothing is posted.
      {"without a flag the whole queue waits", false, {},
       "veldrix: SDMSG.2 is open for writing in another program: the whole queue waits for a "
       "later run\n"},
      {"a flagged run skips it", true, {"SDMSG.1", "SDMSG.3"},
       "veldrix: SDMSG.2 is open for writing in another program: it waits for a later run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnfinishedBoard board;
    board.queue_files(3);
    if (c.flagged) board.put_flag();
    const Names args = c.flagged ? Names{"--flagged"} : Names{};
    Names verbose_args = args;
    verbose_args.push_back("--verbose");
    {
      std::ofstream writer(board.door() / "SDMSG.2", std::ios::binary | std::ios::app);
      ASSERT_TRUE(writer.is_open());
      const ProgramResult dry = board.veldrix({"--dry-run"});
      EXPECT_EQ(dry.exit_status, 0) << dry.err;
      const ProgramResult held = board.veldrix(args);
      EXPECT_EQ(held.exit_status, 0) << held.err;
      EXPECT_EQ(held.err, "");
      EXPECT_EQ(board.posted_subjects(), c.first_posts);
      EXPECT_TRUE(board.door_holds("SDMSG.2"));
      const ProgramResult told = board.veldrix(verbose_args);
      EXPECT_EQ(told.exit_status, 0) << told.err;
      EXPECT_NE(told.err.find(c.verbose_line), std::string::npos) << told.err;
      EXPECT_EQ(board.posted_subjects(), c.first_posts) << "held still: nothing more posted";
      // The file belongs to the flag's door session: the flag stays for it.
      EXPECT_EQ(board.door_holds("VELDRIX.RUN"), c.flagged);
    }
    const ProgramResult closed = board.veldrix(args);
    EXPECT_EQ(closed.exit_status, 0) << closed.err;
    EXPECT_EQ(board.posted_subjects(), (c.flagged ? Names{"SDMSG.1", "SDMSG.3", "SDMSG.2"}
                                         : Names{"SDMSG.1", "SDMSG.2", "SDMSG.3"}));
    for (const char* name : {"SDMSG.1", "SDMSG.2", "SDMSG.3", "VELDRIX.RUN"}) {
      EXPECT_FALSE(board.door_holds(name)) << name;
    }
  }
}

TEST(UnfinishedFiles, SettleLeavesAFileModifiedTooRecently) {
  struct Case {
    const char* label;
    Names args;
    Names posted;
  };
  const Case cases[] = {
      {"a recent file holds back the queue", {"--settle=600"}, {}},
      {"the same wait in two words", {"--settle", "600"}, {}},
      {"a wait shorter than its age", {"--settle=5"}, {"SDMSG.1", "SDMSG.2", "SDMSG.3"}},
      {"a flagged run skips it", {"--flagged", "--settle=600"}, {"SDMSG.1", "SDMSG.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnfinishedBoard board;
    board.queue_files(3);
    board.put_flag();
    // Written a minute ago: later than the flag, so move the flag after it.
    fs::last_write_time(board.door() / "SDMSG.2",
                        fs::file_time_type::clock::now() - std::chrono::minutes(1));
    fs::last_write_time(board.door() / "VELDRIX.RUN", fs::file_time_type::clock::now());
    const ProgramResult result = board.veldrix(c.args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.posted_subjects(), c.posted);
  }
  UnfinishedBoard board;
  board.queue_files(2);
  fs::last_write_time(board.door() / "SDMSG.2", fs::file_time_type::clock::now());
  const ProgramResult told = board.veldrix({"--settle=600", "--verbose"});
  EXPECT_NE(told.err.find("veldrix: SDMSG.2 was modified "), std::string::npos) << told.err;
  EXPECT_NE(told.err.find(" seconds ago, less than --settle=600: the whole queue waits for a "
                          "later run\n"),
            std::string::npos)
      << told.err;
}

// The clock set back since SDMSG.2 was written: a date past the present by more than
// --settle tells nothing of when it was written, and holds nothing back; one ahead by
// less waits for the rest it asks, and says that it is dated ahead.
TEST(UnfinishedFiles, AFileDatedPastThePresentByMoreThanSettleCountsAsSettled) {
  struct Case {
    const char* label;
    std::chrono::seconds ahead;
    Names args;
    Names posted;
    std::vector<std::string> said;  // the verbose line's parts, around its number of seconds
  };
  const std::string day_ahead = "veldrix: SDMSG.2 is dated ";
  const std::string set_back = " seconds past the present%s: the clock was set back since it was "
                               "written, and it counts as ";
  const Names all{"SDMSG.1", "SDMSG.2", "SDMSG.3"};
  const auto line_end = [&](const std::string& beyond, const std::string& counts) {
    return formatted(set_back.c_str(), beyond.c_str()) + counts + "\n";
  };
  const Case cases[] = {
      {"a day ahead, --settle=5", std::chrono::hours(24), {"--settle=5"}, all, {}},
      {"a day ahead, --settle=5, verbose", std::chrono::hours(24), {"--settle=5", "--verbose"}, all,
       {day_ahead, line_end(", more than --settle=5", "settled")}},
      {"a day ahead of the flag too", std::chrono::hours(24), {"--flagged", "--verbose"}, all,
       {day_ahead, line_end("", "written before VELDRIX.RUN")}},
      {"a day ahead of the flag, --settle=5", std::chrono::hours(24),
       {"--flagged", "--settle=5", "--verbose"}, all,
       {day_ahead, line_end(", more than --settle=5", "settled and written before VELDRIX.RUN")}},
      {"ahead by less than the wait", std::chrono::minutes(2), {"--settle=600", "--verbose"}, {},
       {day_ahead, " seconds past the present, not more than --settle=600: the whole queue waits "
                   "for a later run\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnfinishedBoard board;
    board.queue_files(3);
    board.put_flag();
    fs::last_write_time(board.door() / "SDMSG.2", fs::file_time_type::clock::now() + c.ahead);
    const ProgramResult result = board.veldrix(c.args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(board.posted_subjects(), c.posted);
    if (c.said.empty()) {
      EXPECT_EQ(result.err, "");
    }
    for (const std::string& part : c.said) {
      EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace veldrix::testing

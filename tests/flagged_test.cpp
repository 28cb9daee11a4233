// veldrix --flagged, run as the built program, as cron starts it in the door folder: with
// no VELDRIX.RUN it ends at once and touches nothing; with one it posts the queue files
// last modified no later than the flag, a gap ending nothing, leaves the newer ones,
// and removes the flag after a run that succeeded, unless it was written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;

// Times a little in the past, so that no file a run writes itself is taken for older;
// whole seconds, which every file system keeps as they are set.
const fs::file_time_type kFlagTime =
    std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(1));
const fs::file_time_type kBefore = kFlagTime - minutes(10);
const fs::file_time_type kAfter = kFlagTime + minutes(10);

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct QueueFile {
  std::string name;
  fs::file_time_type written = kBefore;
};

enum class FlagAs { none, file, folder };

struct FlaggedBoard : TinyBoard {
  FlaggedBoard() : TinyBoard(/*delete_after_posting=*/true) {}

  void put_flag(FlagAs as, const std::string& name) const {
    if (as == FlagAs::folder) fs::create_directory(door() / name);
    if (as != FlagAs::file) return;
    write_file(door() / name, "done\r\n");
    fs::last_write_time(door() / name, kFlagTime);
  }
  void queue_files(const std::vector<QueueFile>& files) const {
    for (const QueueFile& file : files) {
      write_file(door() / file.name, message_text({"Sysop", file.name, "Hi\n"}));
      fs::last_write_time(door() / file.name, file.written);
    }
  }
  // The subjects of the posted messages, which are their files' names, in order.
};

std::string line(const std::string& text) { return "veldrix: " + text + "\n"; }

TEST(FlaggedRun, PostsWhatTheFlagCoversAndRemovesIt) {
  struct Case {
    const char* label;
    FlagAs flag;
    std::string flag_name;
    std::vector<QueueFile> queue;
    std::vector<std::string> posted;  // in order; the rest of the queue stays
    std::vector<std::string> newer;   // the files --verbose says wait for a later flag
  };
  const Case cases[] = {
      {"a flag newer than every queue file", FlagAs::file, "VELDRIX.RUN",
       {{"SDMSG.1"}, {"SDMSG.2"}, {"SDMSG.3"}}, {"SDMSG.1", "SDMSG.2", "SDMSG.3"}, {}},
      {"queue files newer than the flag", FlagAs::file, "VELDRIX.RUN",
       {{"SDMSG.1"}, {"SDMSG.2", kAfter}, {"SDMSG.3"}, {"SDMSG.4", kAfter}},
       {"SDMSG.1", "SDMSG.3"}, {"SDMSG.2", "SDMSG.4"}},
      {"a queue file of the flag's very time", FlagAs::file, "VELDRIX.RUN",
       {{"SDMSG.1", kFlagTime}, {"SDMSG.2", kFlagTime + std::chrono::seconds(1)}}, {"SDMSG.1"},
       {"SDMSG.2"}},
      {"gaps, which end nothing", FlagAs::file, "VELDRIX.RUN",
       {{"SDMSG.2"}, {"SDMSG.5"}, {"SDMSG.10"}, {"SDMSG.998"}},
       {"SDMSG.2", "SDMSG.5", "SDMSG.10", "SDMSG.998"}, {}},
      {"a flag and queue files in lower case", FlagAs::file, "veldrix.run",
       {{"sdmsg.1"}, {"SdMsg.2"}, {"sdmsg.3", kAfter}}, {"sdmsg.1", "SdMsg.2"}, {"SDMSG.3"}},
      {"only newer files", FlagAs::file, "VELDRIX.RUN", {{"SDMSG.1", kAfter}}, {}, {"SDMSG.1"}},
      {"an empty queue", FlagAs::file, "VELDRIX.RUN", {}, {}, {}},
      {"names the run never takes", FlagAs::file, "VELDRIX.RUN",
       {{"SDMSG.1"}, {"SDMSG.03"}, {"SDMSG.999"}, {"SDMSG.3X"}}, {"SDMSG.1"}, {}},
  };
  for (const Case& c : cases) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (verbose ? ", --verbose" : ""));
      const FlaggedBoard board;
      board.put_flag(c.flag, c.flag_name);
      board.queue_files(c.queue);

      const ProgramResult result =
          board.veldrix(verbose ? std::vector<std::string>{"--flagged", "--verbose"}
                                : std::vector<std::string>{"--flagged"});

      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(board.posted_subjects(), c.posted);
      for (const QueueFile& file : c.queue) {
        const bool was_posted = std::find(c.posted.begin(), c.posted.end(), file.name) != c.posted.end();
        EXPECT_EQ(board.door_holds(file.name), !was_posted) << file.name;
      }
      EXPECT_FALSE(fs::exists(board.door() / c.flag_name)) << "the flag goes";
      EXPECT_EQ(result.err.find("wait behind"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("waits behind"), std::string::npos) << result.err;
      if (!verbose) {
        EXPECT_EQ(result.err, "");
        continue;
      }
      // Names as the folder spells them, or as asked where the system matches names in
      // any case itself (Windows).
      const std::string said = upper(result.err);
      EXPECT_NE(said.find(upper(line("flag " + c.flag_name +
                                     ": posting the queue files last modified no later than it"))),
                std::string::npos)
          << result.err;
      std::string newer_lines;
      for (const std::string& name : c.newer) {
        newer_lines += line(name + " is newer than " + c.flag_name + ": it waits for a later flag");
      }
      newer_lines = upper(newer_lines);
      EXPECT_TRUE(said.ends_with(newer_lines)) << result.err;
      const std::string before_them = result.err.substr(0, result.err.size() - newer_lines.size());
      EXPECT_EQ(before_them.find("is newer than"), std::string::npos) << "one line each, at the end";
    }
  }
}

// With no flag a run started every minute from cron must cost nothing and change
// nothing: not even the settings file is read, and the lock of a run in progress is
// not waited for.
TEST(FlaggedRun, WithoutAFlagEndsAtOnceTouchingNothing) {
  struct Case {
    const char* label;
    FlagAs flag;
    bool settings;
  };
  const Case cases[] = {
      {"no flag", FlagAs::none, true},
      {"no flag and no settings file", FlagAs::none, false},
      {"a folder in place of the flag", FlagAs::folder, true},
  };
  for (const Case& c : cases) {
    // The fault runner fails whatever the run opens, reads or locks; veldrix itself
    // runs last, beside a run in progress that holds the folder's lock.
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"fail-from", "open", "*", "1"}, {"fail-from", "read", "*", "1"},
          {"fail-from", "lock", "*", "1"}, {}}) {
      SCOPED_TRACE(std::string(c.label) + (fault.empty() ? "" : ", fault runner fails " + fault[1]));
      const FlaggedBoard board;
      if (!c.settings) fs::remove(board.door() / "VELDRIX.CFG");
      board.put_flag(c.flag, "VELDRIX.RUN");
      board.queue_files({{"SDMSG.1"}, {"SDMSG.2"}});
      const auto before = tree_snapshot(board.root().path());
      std::optional<OtherRunsLock> other_run;
      if (fault.empty()) {
        ASSERT_TRUE(other_run.emplace(board.door()).held());
      }

      std::vector<std::string> args = fault;
      args.push_back("--flagged");
      const ProgramResult result =
          board.run_in_door(fault.empty() ? VELDRIX_BINARY : VELDRIX_FAULT_RUNNER, args);

      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(tree_snapshot(board.root().path()), before) << "nothing created or removed";
    }
  }
}

TEST(FlaggedRun, ALinkInPlaceOfTheFlagIsNoFlag) {
  const FlaggedBoard board;
  board.queue_files({{"SDMSG.1"}});
  write_file(board.root() / "elsewhere", "done\r\n");
  std::error_code error;
  fs::create_symlink(board.root() / "elsewhere", board.door() / "VELDRIX.RUN", error);
  if (error) {
    GTEST_SKIP() << "needs a symbolic link in the door folder, which this system refuses: "
                 << error.message();
  }
  const auto before = tree_snapshot(board.root().path());

  const ProgramResult result = board.veldrix({"--flagged"});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree_snapshot(board.root().path()), before);
}

// A run that did not finish its post keeps the flag for the next run to try again, as
// does a dry run, which removes nothing; a flag written again while the run went on
// belongs to a later door session and stays too.
TEST(FlaggedRun, KeepsTheFlagUnlessItsRunPostedAndItIsUnchanged) {
  struct Case {
    const char* label;
    std::vector<std::string> fault;  // the fault runner's arguments; none for veldrix itself
    std::vector<std::string> options;
    int exit_status;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {"a failed write", {"fail", "write", "SFMSG05.DAT", "1"}, {}, 1, {}},
      {"a failed removal of a posted file", {"fail", "remove", "SDMSG.1", "1"}, {}, 1,
       {"SDMSG.1", "SDMSG.2"}},
      {"a dry run", {}, {"--dry-run"}, 0, {}},
      {"a verbose dry run", {}, {"--dry-run", "--verbose"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const FlaggedBoard board;
    board.put_flag(FlagAs::file, "VELDRIX.RUN");
    board.queue_files({{"SDMSG.1"}, {"SDMSG.2"}, {"SDMSG.3", kAfter}});
    const Bytes flag_before = read_file(board.door() / "VELDRIX.RUN");

    std::vector<std::string> args = c.fault;
    args.push_back("--flagged");
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult result =
        board.run_in_door(c.fault.empty() ? VELDRIX_BINARY : VELDRIX_FAULT_RUNNER, args);

    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(board.posted_subjects(), c.posted);
    EXPECT_EQ(read_file(board.door() / "VELDRIX.RUN"), flag_before);
    EXPECT_EQ(fs::last_write_time(board.door() / "VELDRIX.RUN"), kFlagTime);
    EXPECT_TRUE(board.door_holds("SDMSG.3"));
    if (c.fault.empty()) {
      EXPECT_TRUE(board.door_holds("SDMSG.1") && board.door_holds("SDMSG.2"));
      EXPECT_NE(result.err.find(line("SDMSG.3 is newer than VELDRIX.RUN: it waits for a later flag")),
                std::string::npos)
          << result.err;
    }
  }
}

// Written again with a later time, or with the very time it had (a coarse clock, or a
// copy that keeps times): its change time still tells it from the flag the run noted.
TEST(FlaggedRun, AFlagWrittenAgainDuringTheRunStays) {
  for (const fs::file_time_type written_again : {kAfter, kFlagTime}) {
    SCOPED_TRACE(written_again == kAfter ? "a later time" : "the same time");
    const FlaggedBoard board;
    board.put_flag(FlagAs::file, "VELDRIX.RUN");
    board.queue_files({{"SDMSG.1"}, {"SDMSG.2"}});
    const TempDir capture;
    const RunningProgram running = board.start_in_door(
        VELDRIX_FAULT_RUNNER, {"pause", "read", "SDMSG.1", "1", "--flagged"}, capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    // The door ran again meanwhile: its batch file wrote the flag anew.
    write_file(board.door() / "VELDRIX.RUN", "done\r\n");
    fs::last_write_time(board.door() / "VELDRIX.RUN", written_again);
    fs::remove(board.door() / "PAUSED");

    const ProgramResult result = wait_program(running);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.posted_subjects(), (std::vector<std::string>{"SDMSG.1", "SDMSG.2"}));
    ASSERT_TRUE(board.door_holds("VELDRIX.RUN"));
    EXPECT_EQ(fs::last_write_time(board.door() / "VELDRIX.RUN"), written_again);
  }
}

}  // namespace
}  // namespace veldrix::testing

// `veldrix --status`, run as the built program on a board in each state a sysop asks
// about: what it says in lines and as JSON (parsed here), its exit status, and that
// looking changed nothing, the door's and the base's files the same in bytes and times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board.h"
#include "board_writer.h"
#include "crash_support.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

// Every file under `root` with its bytes and its time of last modification.
std::map<std::string, std::pair<Bytes, fs::file_time_type>> files_and_times(const fs::path& root) {
  // Folders are entered too, with no bytes but with their times. Creating or removing a name
  // changes its folder's time, so even a file that was made and deleted again between two calls
  // can show as a difference.
  std::map<std::string, std::pair<Bytes, fs::file_time_type>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    files[entry.path().string()] = {entry.is_regular_file() ? read_file(entry.path()) : Bytes{},
                                    entry.last_write_time()};
  }
  return files;
}

// Ten minutes before the test program started, worked out once so that the files set to it share
// one time. It is cut to whole seconds so that a file system with no finer times keeps it
// unchanged.
const fs::file_time_type kRested = std::chrono::floor<std::chrono::seconds>(
    fs::file_time_type::clock::now() - std::chrono::minutes(10));

// What a case keeps alive while status looks (a writer holding a file open).
using Held = std::shared_ptr<void>;

// A board whose base holds 2 messages and whose queue holds SDMSG.1 to SDMSG.3. Its queue files
// are dated back at once, so the cases start from a queue that has long settled.
struct StatusBoard : CrashBoard {
  StatusBoard() : CrashBoard(base_with_messages(2)) { rest_queue(); }

  // Dates back the queue files that are there when it is called; one written afterwards has the
  // present time, which some cases rely on.
  void rest_queue() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(door())) {
      if (entry.path().filename().string().starts_with("SDMSG.")) fs::last_write_time(entry.path(), kRested);
    }
  }
  // The flag is dated one minute after kRested. Rested queue files are therefore older than the
  // flag, and a file written during the test is about nine minutes newer, with no need to wait
  // between the writes.
  void put_flag() const {
    write_file(door() / "VELDRIX.RUN", "done\r\n");
    fs::last_write_time(door() / "VELDRIX.RUN", kRested + std::chrono::minutes(1));
  }
  void unqueue(int n) const { fs::remove(door() / ("SDMSG." + std::to_string(n))); }
  // Killed at the first seam operation where `wanted` holds of the board so left.
  // The search has come up empty once in a CI run, for no reason seen since: each empty
  // search says what an uninterrupted run of its board said, and is tried again, twice.
  void killed_where(const std::function<bool(const CrashBoard&)>& wanted) const {
    for (int search = 1; search <= 3; ++search) {
      // The search runs on boards of its own with the same starting base and gives the number of
      // the operation to stop at, or nothing above 0 if no operation fits. This board is then
      // killed at that number, which relies on its run going through the same operations in the
      // same order.
      if (const int k = first_kill_where(base_with_messages(2), wanted); k > 0) {
        ASSERT_EQ(killed_at(k).exit_status, kKilled);
        return;
      }
      // Counts on a fresh board, so this one is still untouched when the next search begins.
      const CrashBoard uninterrupted(base_with_messages(2));
      const ProgramResult counted =
          uninterrupted.fault_runner({"count", (uninterrupted.root() / "operations").string()});
      std::fprintf(stderr, "no kill point found (search %d); an uninterrupted run: exit %d, %s\n",
                   search, counted.exit_status, counted.err.c_str());
    }
    FAIL() << "no kill point leaves the board as wanted";
  }
};

// State 1 is a record whose run had not reached its commit point; the case for a run past that
// point looks for 2. A board without a record does not count as pending.
bool pending(const CrashBoard& board) { return board.intent_state() == std::uint8_t{1}; }

// One state of a board and what status must say of it. expect_told runs it twice, in lines and as
// JSON, and holds both answers to the same exit status.
struct Case {
  const char* label;
  // May return an object that has to outlive both looks, or an empty Held if the state lies in the
  // files alone.
  std::function<Held(const StatusBoard&)> setup;
  // Added after --status for both looks.
  Args args;
  // 0, or 1 if the sysop has to act; the needs_sysop fact must agree with it.
  int exit_status;
  std::vector<std::string> lines;  // each found in the plain output
  std::function<void(const json&)> facts;
};

// The queue in each of its states.
const Case kQueueCases[] = {
    {"a folder with nothing queued",
     [](const StatusBoard& board) {
       // Removing the files leaves the base as it was, so the room line still tells of its 2
       // messages.
       for (int n = 1; n <= 3; ++n) board.unqueue(n);
       return Held();
     },
     {}, 0, {"  queue        empty\n", "  flag         no VELDRIX.RUN\n",
             "  room         2 messages, 8 of 65,535 blocks used, sound\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["queue"]["files"], 0);
       EXPECT_EQ(facts["base"]["messages"], 2);
       // A block is 128 bytes of the DAT file, so 8 blocks are 1,024 bytes.
       EXPECT_EQ(facts["base"]["blocks"], 8);
       EXPECT_EQ(facts["interrupted_run"]["kind"], "none");
       EXPECT_EQ(facts["needs_sysop"], false);
     }},
    {"a queue of three",
     [](const StatusBoard&) { return Held(); },
     {}, 0, {"  queue        SDMSG.1 to SDMSG.3, 3 files; the next run posts 3\n",
             "  conference   5, flagged, short name \"GENERAL \"\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["conference"], 5);
       EXPECT_EQ(facts["queue"]["to_post"], 3);
       // The first number, counted from 1, that has no file: 4 after SDMSG.1 to SDMSG.3.
       EXPECT_EQ(facts["queue"]["missing"], 4);
       EXPECT_TRUE(facts["queue"]["waiting"].empty());
     }},
    {"a flagged door",
     [](const StatusBoard& board) {
       board.put_flag();
       // Written again after the flag, the file gets the present time and is newer than the flag,
       // while SDMSG.1 and SDMSG.2 keep their old dates. Two files are left to post.
       write_file(board.door() / "SDMSG.3", message_text({"All", "Later", "written after the flag\n"}));
       return Held();
     },
     {"--flagged"}, 0, {"  flag         VELDRIX.RUN, written ",
                        "  waiting      SDMSG.3 is newer than VELDRIX.RUN: it waits for a later flag\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["flag"]["there"], true);
       EXPECT_EQ(facts["flag"]["name"], "VELDRIX.RUN");
       EXPECT_EQ(facts["queue"]["to_post"], 2);
       EXPECT_EQ(facts["queue"]["waiting"][0]["reason"], "newer_than_flag");
     }},
    {"a flagged run without a flag",
     [](const StatusBoard&) { return Held(); },
     {"--flagged"}, 0, {"  note         no VELDRIX.RUN: a --flagged run posts nothing\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["flag"]["there"], false);
       // Three files are queued, yet the count is 0, as it tells what a run with the same options
       // would do.
       EXPECT_EQ(facts["queue"]["to_post"], 0);
     }},
    {"a gap",
     [](const StatusBoard& board) {
       board.unqueue(2);
       return Held();
     },
     {}, 0, {"  waiting      SDMSG.3 waits behind the missing SDMSG.2: a run posts it once SDMSG.2 is "
             "there, or rename it to close the gap\n",
             "  queue        SDMSG.1 to SDMSG.3, 2 files; the next run posts 1\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["queue"]["missing"], 2);
       // Posting stops at the first missing number, so SDMSG.1 is posted and SDMSG.3 waits
       // although it is ready.
       EXPECT_EQ(facts["queue"]["to_post"], 1);
       ASSERT_EQ(facts["queue"]["waiting"].size(), 1u);
       EXPECT_EQ(facts["queue"]["waiting"][0]["file"], "SDMSG.3");
       EXPECT_EQ(facts["queue"]["waiting"][0]["reason"], "gap");
     }},
    {"a file open for writing",
     [](const StatusBoard& board) {
       // Append mode opens the file without cutting it short, so its bytes stay the same. The
       // shared pointer to void still destroys it as an ofstream, which closes the file once the
       // case lets go of it.
       auto writer = std::make_shared<std::ofstream>(board.door() / "SDMSG.2", std::ios::binary | std::ios::app);
       EXPECT_TRUE(writer->is_open());
       return Held(writer);
     },
     {}, 0, {"  waiting      SDMSG.2 is open for writing in another program: the whole queue waits "
             "for a later run\n",
             "the next run posts none\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["queue"]["all_wait"], true);
       // Unlike a gap, which lets the files before it go, an open file holds back the whole queue,
       // SDMSG.1 included.
       EXPECT_EQ(facts["queue"]["to_post"], 0);
       EXPECT_EQ(facts["queue"]["waiting"][0]["reason"], "open_for_writing");
     }},
    {"a file that has not settled",
     [](const StatusBoard& board) {
       // Only this file is younger than the 600 seconds asked for. The others are dated at least
       // ten minutes back, which is just enough for them to count as settled, and still none is
       // posted.
       fs::last_write_time(board.door() / "SDMSG.3", fs::file_time_type::clock::now());
       return Held();
     },
     {"--settle=600"}, 0, {"  waiting      SDMSG.3 was modified "},
     [](const json& facts) {
       EXPECT_EQ(facts["queue"]["waiting"][0]["reason"], "unsettled");
       EXPECT_EQ(facts["queue"]["to_post"], 0);
     }},
    {"a file dated past the present",
     [](const StatusBoard& board) {
       // Measured against the clock, such a file would stay unsettled for two hours and more. It
       // is told in a note instead and holds nothing back, so all three are to be posted.
       fs::last_write_time(board.door() / "SDMSG.3", fs::file_time_type::clock::now() + std::chrono::hours(2));
       return Held();
     },
     {"--settle", "60"}, 0, {"  note         SDMSG.3 is dated "},
     [](const json& facts) {
       EXPECT_EQ(facts["queue"]["to_post"], 3);
       EXPECT_TRUE(facts["queue"]["waiting"].empty());
     }},
};

// The intent record in each of its states, and the base's room and shape.
const Case kBaseCases[] = {
    {"a run interrupted before it changed the base",
     [](const StatusBoard& board) {
       // Finds a stop after the record was written and before the first change to the base: the
       // record is pending and the base's bytes equal those at the start.
       board.killed_where([](const CrashBoard& killed) {
         return pending(killed) && killed.base_bytes() == base_with_messages(2);
       });
       return Held();
     },
     {}, 0, {"a run was interrupted before it changed the base; the next veldrix run clears the record\n"},
     [](const json& facts) { EXPECT_EQ(facts["interrupted_run"]["kind"], "nothing_changed"); }},
    {"a run interrupted with some of its bytes in the base",
     [](const StatusBoard& board) {
       // A longer DAT file under a pending record means that message bytes were written but not
       // committed, so the next run takes them off again.
       board.killed_where([](const CrashBoard& killed) {
         return pending(killed) && killed.base_bytes().dat.size() > base_with_messages(2).dat.size();
       });
       return Held();
     },
     {}, 0, {"the next veldrix run cuts the base back to its 2 messages\n",
             "  last run     interrupted, as the record below tells\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["interrupted_run"]["kind"], "cut_back");
       EXPECT_EQ(facts["interrupted_run"]["this_folder"], true);
     }},
    {"a run interrupted after its commit point",
     [](const StatusBoard& board) {
       // State 2 with all three queue files present is a stop between the commit point and the
       // first removal. The messages are in the base already, so nothing is left to post, and the
       // next run finishes the removals without the sysop.
       board.killed_where([](const CrashBoard& killed) {
         return killed.intent_state() == std::uint8_t{2} && killed.queued_files() == 3;
       });
       return Held();
     },
     {}, 0, {"posted files are still to be removed: ",
             "  waiting      SDMSG.1 was posted by an earlier run: the next run removes it and does not "
             "post it again\n"},
     [](const json& facts) {
       EXPECT_EQ(facts["interrupted_run"]["kind"], "removals_left");
       EXPECT_EQ(facts["queue"]["to_post"], 0);
       EXPECT_EQ(facts["needs_sysop"], false);
     }},
    {"a removal that failed",
     [](const StatusBoard& board) {
       // The run posts but cannot remove SDMSG.2, and so ends with status 1. Files are left as in
       // the case above, but here a removal was tried and failed, so status asks for the sysop.
       EXPECT_EQ(board.fault_runner({"fail", "remove", "SDMSG.2", "1", "13"}).exit_status, 1);
       return Held();
     },
     {}, 1, {"posted files are still to be removed: "},
     [](const json& facts) {
       EXPECT_EQ(facts["interrupted_run"]["kind"], "removal_failed");
       EXPECT_EQ(facts["needs_sysop"], true);
     }},
    {"a record the board wrote after",
     [](const StatusBoard& board) {
       board.killed_where([](const CrashBoard& killed) {
         // Wants a stop at which the PTR file had already changed size. On such a board the test
         // posts a message as the board would and accepts the stop if the check then finds that
         // the base does not match. The condition thus changes the board it is asked about, which
         // belongs to the search.
         if (!pending(killed) || killed.base_bytes().ptr.size() == base_with_messages(2).ptr.size()) return false;
         post_as_the_board(killed.messages(), 5, "A Caller", "a caller's message");
         return killed.base({"check", "5"}).out.find("does not match") != std::string::npos;
       });
       // This board has only been killed at the same point, so the caller's message has to be
       // added to it as well.
       post_as_the_board(board.messages(), 5, "A Caller", "a caller's message");
       return Held();
     },
     {}, 1, {"veldrix runs refuse to go on: "},
     [](const json& facts) { EXPECT_EQ(facts["interrupted_run"]["kind"], "refused"); }},
    {"a damaged record",
     [](const StatusBoard& board) {
       // A pending record of an earlier layout, which no run of this version finishes.
       Bytes old_layout(64, 0);
       old_layout[0] = 'V', old_layout[1] = 'X', old_layout[2] = 'J', old_layout[3] = '1', old_layout[4] = 1;
       // The base and the queue are left as they were, so the status of 1 comes from the record
       // alone.
       write_file(board.intent_file(), old_layout);
       return Held();
     },
     {}, 1, {"the record is damaged: "},
     [](const json& facts) { EXPECT_EQ(facts["interrupted_run"]["kind"], "damaged"); }},
    {"a full base",
     [](const StatusBoard& board) {
       // The three files are emptied so that no messages are counted, and DAT is then stretched to
       // 65,536 blocks of 128 bytes, 8,388,608 bytes in all. That is one block more than the
       // 65,535 a base can use.
       write_file(board.base_file("PTR"), Bytes{});
       write_file(board.base_file("IDX"), Bytes{});
       write_file(board.base_file("DAT"), Bytes{});
       fs::resize_file(board.base_file("DAT"), std::uintmax_t{65536} * 128);
       return Held();
     },
     {}, 1, {"0 messages, 65,536 of 65,535 blocks used; full: "},
     [](const json& facts) {
       EXPECT_EQ(facts["base"]["full"], true);
       EXPECT_EQ(facts["needs_sysop"], true);
     }},
    {"headers without their index records",
     [](const StatusBoard& board) {
       // The index is replaced by 16 zero bytes while PTR and DAT keep their 2 messages, so the
       // headers no longer have matching index records.
       write_file(board.base_file("IDX"), Bytes(16));
       return Held();
     },
     {}, 1, {"`veldrix-base repair 5`"},
     [](const json& facts) {
       EXPECT_TRUE(facts["base"]["shape_fault"].is_string());
       EXPECT_EQ(facts["needs_sysop"], true);
     }},
};

// Sets up a fresh board, notes its files, asks in lines and then as JSON, and compares the files
// once at the end, so a change made by either look fails the case.
void expect_told(const Case& c) {
  SCOPED_TRACE(c.label);
  const StatusBoard board;
  // Kept in a variable until the function ends: a writer it holds must still have its file open
  // during both looks.
  const Held held = c.setup(board);
  // Taken after the setup, whose own changes to the board must not count.
  const auto before = files_and_times(board.root().path());
  Args args{"--status"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramResult said = board.veldrix(args);
  EXPECT_EQ(said.exit_status, c.exit_status) << said.out << said.err;
  EXPECT_EQ(said.err, "");
  // Looked for anywhere in the output, so an entry may be part of a line, but its column spacing
  // has to match exactly.
  for (const std::string& line : c.lines) EXPECT_NE(said.out.find(line), std::string::npos) << line << "\n" << said.out;
  args.push_back("--json");
  const ProgramResult as_json = board.veldrix(args);
  EXPECT_EQ(as_json.exit_status, c.exit_status) << as_json.err;
  // The report for one folder must be a single line, which lets a reader take several folders line
  // by line.
  ASSERT_EQ(lines_of(as_json.out).size(), 1u) << as_json.out;
  const json facts = json::parse(as_json.out);
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(fs::path(facts["folder"].get<std::string>()), fs::canonical(board.door()));
  EXPECT_EQ(facts["needs_sysop"], c.exit_status == 1);
  c.facts(facts);
  EXPECT_EQ(files_and_times(board.root().path()), before);
}

TEST(Status, TellsEachStateOfTheQueueAndChangesNothing) {
  for (const Case& c : kQueueCases) expect_told(c);
}

TEST(Status, TellsEachStateOfTheRecordAndTheBaseAndChangesNothing) {
  for (const Case& c : kBaseCases) expect_told(c);
}

TEST(Status, AQueueFileARunCannotReadNeedsTheSysop) {
  const StatusBoard board;
  board.unqueue(2);
  // A name that leads to a device is in the queue but is no regular file. Where the platform
  // cannot make such a link, there is nothing to look at and the test is skipped.
  if (!link_to_device(board.door() / "SDMSG.2")) {
    GTEST_SKIP() << "no folder entry can lead to a device here (Windows): a run refuses a link as unreadable";
  }
  const ProgramResult said = board.veldrix({"--status"});
  EXPECT_EQ(said.exit_status, 1) << said.err;
  EXPECT_NE(said.out.find("  waiting      SDMSG.2 cannot be read: "), std::string::npos) << said.out;
  EXPECT_NE(said.out.find("the next run posts none\n"), std::string::npos) << said.out;
  // As the run finds it: it fails there, posting nothing.
  EXPECT_EQ(board.veldrix().exit_status, 1);
  // SDMSG.1, the link and SDMSG.3 are still there: the run did not post even the good file in
  // front of the one it could not read.
  EXPECT_EQ(board.queued_files(), 3);
}

TEST(Status, TellsTheLastRunFromTheLogForThisFolderOnly) {
  const StatusBoard board;
  const TinyBoard other;
  other.queue(1, {"All", "Elsewhere", "another door's message\n"});
  const std::string log = (board.root() / "veldrix.log").string();
  ASSERT_EQ(board.veldrix({"--log", log}).exit_status, 0);
  // The other door runs last and writes to the same log, so its entry stands after this board's.
  // Status has to pass over it to find the last run of its own folder.
  ASSERT_EQ(other.veldrix({"--log", log}).exit_status, 0);
  const ProgramResult said = board.veldrix({"--status", "--log", log});
  EXPECT_EQ(said.exit_status, 0) << said.err;
  // The base held 2 messages before, so the three posted ones are numbered 3 to 5.
  EXPECT_NE(said.out.find(": posted 3 messages, numbers 3 to 5, into conference 5\n"), std::string::npos) << said.out;
  const ProgramResult none = board.veldrix({"--status", "--log", (board.root() / "none.log").string()});
  // A log that cannot be read is told in the place of the last run.
  EXPECT_NE(none.out.find("  last run     cannot read the log "), std::string::npos) << none.out;
}

TEST(Status, LooksAtEachFolderNamedAndEndsWithTheWorstStatus) {
  const StatusBoard board;
  // A second door on the same board, into conference 6, whose base is full.
  const fs::path full_door = board.root() / "full door";
  write_settings(full_door, {.conference = "6"});
  write_file(board.messages() / "SFMSG06.PTR", Bytes{});
  write_file(board.messages() / "SFMSG06.IDX", Bytes{});
  write_file(board.messages() / "SFMSG06.DAT", Bytes{});
  // 65,537 blocks of 128 bytes, two more than the 65,535 that can be used. The file lies in the
  // message folder that both doors share, under conference 6, so the first door's base is not
  // affected.
  fs::resize_file(board.messages() / "SFMSG06.DAT", std::uintmax_t{65537} * 128);
  const ProgramResult said =
      board.run_in(board.root().path(), VELDRIX_BINARY, {"--status", "--json", "door", "full door"});
  // The first folder alone would give 0 and the second gives 1; the higher one is the exit status.
  EXPECT_EQ(said.exit_status, 1) << said.err;
  const std::vector<std::string> lines = lines_of(said.out);
  ASSERT_EQ(lines.size(), 2u) << said.out;
  // The reports come in the order in which the folders were named, one line for each.
  EXPECT_EQ(json::parse(lines[0])["needs_sysop"], false) << lines[0];
  EXPECT_EQ(json::parse(lines[1])["conference"], 6) << lines[1];
  EXPECT_EQ(json::parse(lines[1])["base"]["full"], true) << lines[1];
  const ProgramResult plain = board.run_in(board.root().path(), VELDRIX_BINARY, {"--status", "door", "full door"});
  EXPECT_NE(plain.out.find("sound\n\n"), std::string::npos) << "a blank line between folders\n" << plain.out;
}

TEST(Status, SaysARunHoldsTheFolderWithoutWaitingForIt) {
  const StatusBoard board;
  // Held by the test itself until it ends, so the look below takes place while the folder is in
  // use.
  const OtherRunsLock run(board.door());
  ASSERT_TRUE(run.held());
  const auto started = std::chrono::steady_clock::now();
  const ProgramResult said = board.veldrix({"--status"});
  // The lock is not let go during the look, so a status that waited for it would run into this
  // limit or not come back at all.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A folder in use is no matter for the sysop, so the status stays 0.
  EXPECT_EQ(said.exit_status, 0) << said.err;
  EXPECT_NE(said.out.find("  busy         a veldrix run holds this folder now"), std::string::npos) << said.out;
}

TEST(Status, RefusesWhatItDoesNotTakeAndAnswersHelp) {
  const StatusBoard board;
  struct Usage {
    Args args;
    int exit_status;
    const char* said;
  };
  // Status 2 keeps a request that was not understood, or a folder that cannot be looked at, apart
  // from the 1 that calls for the sysop. The texts are parts of the error output, enough to show
  // which argument was turned down.
  const Usage usages[] = {
      {{"--status", "-v"}, 2, "veldrix: --status takes --json, --flagged, --settle, --log and folders, not \"-v\"; usage: "},
      {{"--status", "--settle=forever"}, 2, "not \"--settle=forever\""},
      {{"--status", "no-such-folder"}, 2, "veldrix: cannot look at no-such-folder: "},
  };
  for (const Usage& usage : usages) {
    const ProgramResult said = board.veldrix(usage.args);
    EXPECT_EQ(said.exit_status, usage.exit_status) << said.err;
    EXPECT_NE(said.err.find(usage.said), std::string::npos) << said.err;
  }
  // --help wins, as with every other option.
  const ProgramResult help = board.veldrix({"--status", "--json", "--help"});
  EXPECT_EQ(help.exit_status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("Usage: veldrix ")) << help.out;
  EXPECT_NE(help.out.find("  --status "), std::string::npos);
}

}  // namespace
}  // namespace veldrix::testing

// Misdirected runs: settings and host files whose paths name a drive the environment
// does not map, lead to the host's root folder, climb past a drive's folder, or name a
// host directory without SFNODE.DAT. A refused run exits with 2 and one line on
// stderr, and creates, changes and removes nothing; a path that DOS itself would take
// somewhere lands exactly there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// The driver refuses a run with configuration_refusal() and notes a missing SFNODE.DAT
// with missing_node_note() (config/preflight.h).

// Drive C: is the folder c/, the host's files are in C:\BBS, with conference 5; the
// door is either C:\DOORS\SD, so that C: is its current drive, or door/, which no
// drive holds. SFNODE.DAT and VELDRIX.CFG are laid out by each case.
class MisdirectedBoard {
 public:
  MisdirectedBoard(bool door_on_c, const std::string& host_directory,
                   const std::string& message_path)
      : door_(door_on_c ? c() / "DOORS" / "SD" : root_ / "door") {
    Bytes conferences;
    put_conference(conferences, 5, false, "GENERAL");
    write_file(host() / "SFMCONF.DAT", conferences);
    write_node(host(), message_path);
    fs::create_directories(host() / "MSGS");
    write_settings(door_, {.host = host_directory});
    write_message(door_, 1, {"Sysop", "Misdirected?", "Hello\n"});
    write_file(root_ / "a-file", "");
  }

  fs::path root() const { return root_.path(); }
  fs::path c() const { return root_ / "c"; }
  fs::path host() const { return c() / "BBS"; }
  const fs::path& door() const { return door_; }

  // veldrix in the door with drive C: mapped, `variable` set to `value` or left unset.
  ProgramResult run(const std::vector<std::string>& args, const std::string& variable,
                    const std::optional<std::string>& value) const {
    std::map<std::string, std::string> env{{"VELDRIX_DRIVE_C", c().string()}};
    if (value) env[variable] = *value;
    return run_program(VELDRIX_BINARY, args, door_, env);
  }

 private:
  TempDir root_;
  fs::path door_;
};

// What a run added to the tree, given the snapshots before and after; empty when it
// also changed or removed something.
std::vector<std::string> added_only(const std::map<std::string, Bytes>& before,
                                    const std::map<std::string, Bytes>& after) {
  std::vector<std::string> added;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) return {};
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) added.push_back(path);
  }
  return added;
}

TEST(Configuration, PathsOnUnmappedDrivesOrInTheRootFolderStopTheRunWithExit2) {
  const std::string in_root = "veldrix: cannot use message directory \"\\\": it resolves to the "
                              "host's root folder " + host_root() + "\n";
  struct Case {
    const char* label;
    bool door_on_c;
    const char* host_directory;
    const char* message_path;
    const char* variable;
    std::optional<std::string> value;  // the variable's, where relative: under the board
    std::string starts;                // the one line on stderr starts and ends so
    std::string ends;
  };
  const Case cases[] = {
      {"host on an unset drive", true, "X:\\BBS", "C:\\BBS\\MSGS", "VELDRIX_DRIVE_X", std::nullopt,
       "veldrix: cannot resolve X:\\BBS\\", ": VELDRIX_DRIVE_X " + unset_drive_reason('X') + "\n"},
      {"host on an empty drive", true, "X:\\BBS", "C:\\BBS\\MSGS", "VELDRIX_DRIVE_X", "",
       "veldrix: cannot resolve X:\\BBS\\", ": VELDRIX_DRIVE_X is empty\n"},
      {"host on a drive that is a file", false, "x:\\BBS", "C:\\BBS\\MSGS", "VELDRIX_DRIVE_X",
       "a-file", "veldrix: cannot resolve x:\\BBS\\", "a-file: Not a directory\n"},
      {"messages on an unset drive", true, "C:\\BBS", "D:\\MSGS", "VELDRIX_DRIVE_D", std::nullopt,
       "veldrix: cannot resolve D:\\MSGS\\", ": VELDRIX_DRIVE_D " + unset_drive_reason('D') + "\n"},
      {"messages on an empty drive", false, "C:\\BBS", "D:\\MSGS", "VELDRIX_DRIVE_D", "",
       "veldrix: cannot resolve D:\\MSGS\\", ": VELDRIX_DRIVE_D is empty\n"},
      {"messages on a drive that is not there", true, "C:\\BBS", "d:\\MSGS", "VELDRIX_DRIVE_D",
       "gone", "veldrix: cannot resolve d:\\MSGS\\", "gone: No such file or directory\n"},
      {"message path \"\" off every drive", false, "C:\\BBS", "", "VELDRIX_DRIVE_D", std::nullopt,
       in_root, ""},
      {"message path \"\\\" off every drive", false, "C:\\BBS", "\\", "VELDRIX_DRIVE_D",
       std::nullopt, in_root, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.value == "" && !empty_variables_exist()) continue;  // see posix_only
    const MisdirectedBoard board(c.door_on_c, c.host_directory, c.message_path);
    std::optional<std::string> value = c.value;
    if (value && !value->empty()) value = (board.root() / *value).string();
    const auto before = tree_snapshot(board.root());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--dry-run"}}) {
      const ProgramResult result = board.run(args, c.variable, value);
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with(c.starts) && result.err.ends_with(c.ends) &&
                  result.err.find('\n') == result.err.size() - 1)
          << result.err;
      EXPECT_EQ(tree_snapshot(board.root()), before);
    }
    // A run that went ahead would have posted into /SFMSG05.*; take it back.
    for (const char* extension : {"PTR", "IDX", "DAT"}) {
      EXPECT_FALSE(fs::remove(fs::path("/SFMSG05.") += extension)) << "posted into /";
    }
  }
}

TEST(Configuration, VerboseTellsWhenSfnodeDatIsMissingAndTheBaseIsInTheCurrentFolder) {
  const MisdirectedBoard board(true, "C:\\NOPE", "C:\\BBS\\MSGS");
  write_file(board.door() / "SFMSG05.PTR", "");
  const ProgramResult result = board.run({"--verbose"}, "VELDRIX_DRIVE_D", std::nullopt);
  EXPECT_EQ(result.exit_status, 0);
  const std::string note = "veldrix: C:\\NOPE\\SFNODE.DAT (" + (board.c() / "NOPE" / "SFNODE.DAT").string() +
                           ") does not exist: the message base in the current folder is used\n";
  EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
  EXPECT_TRUE(fs::exists(board.door() / "SFMSG05.PTR"));
}

// A host directory one folder off finds no SFNODE.DAT. The run falls back on the
// current folder only where a base of the conference already lies there; otherwise it
// would start a new base that the board never reads, and take the queue away.
TEST(Configuration, WithoutSfnodeDatTheRunPostsOnlyIntoABaseAlreadyInTheDoor) {
  enum class Outcome { kRefused, kPostedInDoor, kPostedInHost };
  struct Case {
    const char* label;
    const char* host_directory;
    fs::path host_folder;                 // where it resolves, under c/
    std::vector<const char*> door_files;  // empty, before the run
    Outcome outcome;
  };
  const Case cases[] = {
      {"no SFNODE.DAT, no base in the door", "C:\\NOPE", "NOPE", {}, Outcome::kRefused},
      {"no SFNODE.DAT, another conference's base in the door", "C:\\BBS\\MSGS", "BBS/MSGS",
       {"SFMSG06.PTR", "SFMSG06.IDX", "SFMSG06.DAT"}, Outcome::kRefused},
      {"no SFNODE.DAT, the base in the door", "C:\\NOPE", "NOPE",
       {"SFMSG05.PTR", "SFMSG05.IDX", "SFMSG05.DAT"}, Outcome::kPostedInDoor},
      {"no SFNODE.DAT, the base's .IDX alone in the door in lower case", "C:\\NOPE", "NOPE",
       {"sfmsg05.idx"}, Outcome::kPostedInDoor},
      {"SFNODE.DAT there, no base anywhere", "C:\\BBS", "BBS", {}, Outcome::kPostedInHost},
      {"SFNODE.DAT there, a base in the door too", "C:\\BBS", "BBS",
       {"SFMSG05.PTR", "SFMSG05.IDX", "SFMSG05.DAT"}, Outcome::kPostedInHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MisdirectedBoard board(true, c.host_directory, "C:\\BBS\\MSGS");
    for (const char* name : c.door_files) write_file(board.door() / name, "");
    const auto before = tree_snapshot(board.root());
    if (c.outcome == Outcome::kRefused) {
      const std::string refusal =
          "no SFNODE.DAT in the host directory " + std::string(c.host_directory) + "\\ (" +
          (board.c() / c.host_folder).make_preferred().string() +
          "): no board there, and the current folder holds no base of conference 5; check "
          "the host directory in VELDRIX.CFG and the VELDRIX_DRIVE_ variables\n";
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{}, {"--dry-run"}, {"--verbose"}}) {
        const ProgramResult result = board.run(args, "VELDRIX_DRIVE_D", std::nullopt);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "veldrix: " + refusal);
        EXPECT_EQ(tree_snapshot(board.root()), before) << "nothing created, the queue kept";
      }
      const ProgramResult check = run_program(VELDRIX_BASE_BINARY, {"check", "5"}, board.door(),
                                              {{"VELDRIX_DRIVE_C", board.c().string()}});
      EXPECT_EQ(check.exit_status, 2);
      EXPECT_EQ(check.out, "");
      EXPECT_EQ(check.err, "veldrix-base: " + refusal);
      continue;
    }
    const ProgramResult result = board.run({}, "VELDRIX_DRIVE_D", std::nullopt);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const fs::path base =
        c.outcome == Outcome::kPostedInDoor ? board.door() : board.host() / "MSGS";
    const ProgramResult check = run_program(VELDRIX_BASE_BINARY, {"--dir", base.string(), "check", "5"},
                                            board.door());
    EXPECT_EQ(check.exit_status, 0) << check.err;
    EXPECT_EQ(check.out, "conference 5: 1 messages, sound\n");
    // veldrix-base finds the same base through the settings.
    const ProgramResult found = run_program(VELDRIX_BASE_BINARY, {"check", "5"}, board.door(),
                                            {{"VELDRIX_DRIVE_C", board.c().string()}});
    EXPECT_EQ(found.out, check.out) << found.err;
  }
}

TEST(Configuration, RootedAndClimbingPathsLandWhereDosPutsThem) {
  struct Case {
    const char* label;
    const char* host_directory;
    const char* message_path;
    fs::path base;  // where the message base lands, under c/
  };
  const Case cases[] = {
      {"message path \"\" on the current drive", "C:\\BBS", "", "."},
      {"message path \"\\\" on the current drive", "C:\\BBS", "\\", "."},
      {"message path \"\\MSGS\\\" on the current drive", "C:\\BBS", "\\BBS\\MSGS\\", "BBS/MSGS"},
      {"host \"\\BBS\" on the current drive", "\\BBS", "C:\\BBS\\MSGS", "BBS/MSGS"},
      {"\"..\" above C:'s folder stays in it", "C:\\BBS", "C:\\..\\..\\BBS\\MSGS", "BBS/MSGS"},
      {"\"..\" from the door stops at C:'s folder", "..\\..\\..\\..\\BBS", "..\\..\\..\\BBS\\MSGS",
       "BBS/MSGS"},
      {"names matched without case after \"..\"", "..\\..\\bbs", "\\doors\\..\\bbs\\msgs",
       "BBS/MSGS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MisdirectedBoard board(true, c.host_directory, c.message_path);
    const auto before = tree_snapshot(board.root());
    const ProgramResult result = board.run({}, "VELDRIX_DRIVE_D", std::nullopt);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const fs::path base = (board.c() / c.base).lexically_normal();
    std::vector<std::string> expected;
    for (const char* extension : {"DAT", "IDX", "PTR"}) {
      expected.push_back((base / (std::string("SFMSG05.") + extension)).string());
    }
    expected.push_back((base / "VX05.JNL").string());  // the base's intent record
    EXPECT_EQ(added_only(before, tree_snapshot(board.root())), expected);
    EXPECT_EQ(fs::file_size(base / "SFMSG05.PTR"), 256u);
  }
}

}  // namespace
}  // namespace veldrix::testing

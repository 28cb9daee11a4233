// veldrix FOLDER... and veldrix --flagged FOLDER..., as one crontab line runs them for
// every door: each folder run in turn as if veldrix were started there, the ones that
// post or find nothing silent, one line naming the folder for each that fails, and the
// worst exit status of them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// How a door folder beside the tiny board's ends its run.
enum class Door {
  posts,    // its SDMSG.1 into conference 5
  fails,    // exit 1: its base, conference 6, is not whole headers
  refused,  // exit 2: its host directory holds no SFNODE.DAT, its folder no base
  empty,    // no queue, no flag: nothing to do
};

struct Doors : TinyBoard {
  Doors() : TinyBoard(/*delete_after_posting=*/true) {
    write_file(messages() / "SFMSG06.PTR", Bytes(100, 0));
  }

  // The door folder `name` under the board's root, for a run started there.
  void door(const std::string& name, Door kind) const {
    const fs::path folder = root() / name;
    const std::string host = kind == Door::refused ? "C:\\NOWHERE" : "C:\\BBS";
    const std::string conference = kind == Door::fails ? "6" : "5";
    write_settings(folder, {.host = host, .conference = conference, .delete_option = "Y"});
    if (kind == Door::empty) return;
    write_message(folder, 1, {"Sysop", name, "Hi\n"});
    write_file(folder / "VELDRIX.RUN", "done\r\n");
  }
  ProgramResult veldrix_here(std::vector<std::string> args) const {
    return run_in(root().path(), VELDRIX_BINARY, args);
  }
};

// A line of the run in the folder `name`: it names the folder, then says `what`.
bool names(const std::string& line, const std::string& name, const std::string& what) {
  return line.starts_with("veldrix: ") && line.find(name + ": ") != std::string::npos &&
         line.find(what) != std::string::npos;
}

TEST(DoorFolders, EachIsRunInTurnAndTheWorstStatusWins) {
  struct Said {
    std::string folder;
    std::string what;
  };
  struct Case {
    const char* label;
    std::vector<std::string> folders;
    int status;
    std::vector<Said> lines;  // in order, one per folder that failed
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {"one posts, one has nothing", {"a", "empty"}, 0, {}, {"a"}},
      {"two post, in the order named", {"b", "a"}, 0, {}, {"b", "a"}},
      {"one fails", {"fails", "a", "empty"}, 1, {{"fails", "not a whole number"}}, {"a"}},
      {"one is refused, one fails", {"refused", "a", "fails"}, 2,
       {{"refused", "SFNODE.DAT"}, {"fails", "not a whole number"}}, {"a"}},
      {"one is no folder", {"a", "missing", "empty"}, 2, {{"cannot run in missing", ""}}, {"a"}},
  };
  for (const Case& c : cases) {
    for (const bool flagged : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (flagged ? ", --flagged" : ""));
      const Doors doors;
      doors.door("a", Door::posts);
      doors.door("b", Door::posts);
      doors.door("fails", Door::fails);
      doors.door("refused", Door::refused);
      doors.door("empty", Door::empty);
      std::vector<std::string> args = c.folders;
      if (flagged) args.insert(args.begin(), "--flagged");

      const ProgramResult result = doors.veldrix_here(args);

      EXPECT_EQ(result.exit_status, c.status) << result.err;
      EXPECT_EQ(result.out, "");
      const std::vector<std::string> lines = lines_of(result.err);
      ASSERT_EQ(lines.size(), c.lines.size()) << result.err;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool no_folder = c.lines[i].folder.starts_with("cannot run in ");
        EXPECT_TRUE(no_folder ? lines[i].starts_with("veldrix: " + c.lines[i].folder + ": ")
                              : names(lines[i], c.lines[i].folder, c.lines[i].what))
            << lines[i];
      }
      EXPECT_EQ(doors.posted_subjects(), c.posted);
      for (const std::string& name : c.posted) {
        EXPECT_FALSE(fs::exists(doors.root() / name / "SDMSG.1")) << name;
        EXPECT_NE(fs::exists(doors.root() / name / "VELDRIX.RUN"), flagged) << "a flag goes: " << name;
      }
      EXPECT_TRUE(fs::exists(doors.root() / "fails" / "SDMSG.1"));
      EXPECT_TRUE(fs::exists(doors.root() / "fails" / "VELDRIX.RUN"));
    }
  }
}

// Each folder's run writes its own line to the one log, opened where veldrix started,
// naming its folder as a run started there would.
TEST(DoorFolders, EachRunsLineInTheLogNamesItsFolder) {
  const Doors doors;
  doors.door("a", Door::posts);
  doors.door("fails", Door::fails);
  doors.door("empty", Door::empty);

  const ProgramResult result = doors.veldrix_here({"--log=veldrix.log", "a", "empty", "fails"});

  EXPECT_EQ(result.exit_status, 1) << result.err;
  const std::vector<std::string> logged = lines_of(read_text(doors.root() / "veldrix.log"));
  ASSERT_EQ(logged.size(), 2u) << read_text(doors.root() / "veldrix.log");
  EXPECT_NE(logged[0].find("a: posted 1 message, number 1, into conference 5"), std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("fails: "), std::string::npos) << logged[1];
  EXPECT_NE(logged[1].find("not a whole number"), std::string::npos) << logged[1];
}

// With no folder named, the run is in the current folder, as it always was; the lines
// then name no folder.
TEST(DoorFolders, NoneNamedRunsInTheCurrentFolder) {
  const Doors doors;
  doors.door("fails", Door::fails);

  const ProgramResult result = doors.run_in(doors.root() / "fails", VELDRIX_BINARY, {});

  EXPECT_EQ(result.exit_status, 1);
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find("not a whole number"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("fails: "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace veldrix::testing

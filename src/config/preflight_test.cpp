#include "config/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scoped.h"
#include "test_support.h"

namespace veldrix::config {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDirectory;
using testing::ScopedEnv;

// Drive C: is c/, holding the host's files in C:\BBS and the door in C:\DOORS\SD; the
// folder outside/ lies on no drive, and holds a base of conference 0, so that a host
// directory without SFNODE.DAT falls back on it. Drive X: is set per case.
class PreflightTest : public ::testing::Test {
 protected:
  PreflightTest() {
    testing::write_file(dir_ / "c" / "BBS" / "SFNODE.DAT", "node");
    testing::write_file(dir_ / "a-file", "");
    fs::create_directories(inside());
    testing::write_file(outside() / "SFMSG00.PTR", "");
  }

  fs::path inside() const { return dir_ / "c" / "DOORS" / "SD"; }
  fs::path outside() const { return dir_ / "outside"; }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  testing::TempDir dir_;
  ScopedEnv drive_c_{"VELDRIX_DRIVE_C", (dir_ / "c").string()};
};

TEST_F(PreflightTest, RefusesUnmappedDrivesAndAMessageBaseInTheRootFolder) {
  const std::string unmapped = "veldrix: cannot resolve ";
  const std::string in_root = "veldrix: cannot use message directory \"\\\": it resolves to the "
                              "host's root folder " + testing::host_root() + "\n";
  const std::string unset_x = "VELDRIX_DRIVE_X " + testing::unset_drive_reason('X') + "\n";
  struct Case {
    const char* label;
    const char* host_directory;
    const char* message_directory;
    std::optional<std::string> drive_x;
    bool in_door_on_c;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"host on an unset drive", "X:\\BBS\\", "", std::nullopt, true,
       unmapped + "X:\\BBS\\SFNODE.DAT: " + unset_x},
      {"host on an empty drive", "x:\\BBS\\", "", "", true,
       unmapped + "x:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X is empty\n"},
      {"host on a drive that is a file", "X:\\BBS\\", "", path("a-file"), true,
       unmapped + "X:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X names " + path("a-file") +
           ": Not a directory\n"},
      {"messages on an unset drive", "C:\\BBS\\", "X:\\MSGS\\", std::nullopt, true,
       unmapped + "X:\\MSGS\\: " + unset_x},
      {"messages on an empty drive", "C:\\BBS\\", "X:\\MSGS\\", "", false,
       unmapped + "X:\\MSGS\\: VELDRIX_DRIVE_X is empty\n"},
      {"messages on a drive that is not there", "C:\\BBS\\", "X:\\MSGS\\", path("gone"), true,
       unmapped + "X:\\MSGS\\: VELDRIX_DRIVE_X names " + path("gone") +
           ": No such file or directory\n"},
      {"messages in \\ off every drive", "C:\\BBS\\", "\\", std::nullopt, false, in_root},
      {"messages in \\ on the current drive", "C:\\BBS\\", "\\", std::nullopt, true, std::nullopt},
      {"messages in \\..\\ off every drive", "C:\\BBS\\", "\\..\\", std::nullopt, false,
       "veldrix: cannot use message directory \"\\..\\\": it resolves to the host's root folder " +
           testing::host_root() + "\n"},
      {"messages above C:'s folder stay in it", "C:\\BBS\\", "C:\\..\\..\\", std::nullopt, false,
       std::nullopt},
      {"messages in the current folder", "C:\\BBS\\", "", std::nullopt, false, std::nullopt},
      {"host in \\BBS\\ off every drive", "\\BBS\\", "", std::nullopt, false, std::nullopt},
      {"all on mapped drives", "C:\\BBS\\", "X:\\MSGS\\", path("c"), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.drive_x == "" && !testing::empty_variables_exist()) continue;  // see posix_only
    const ScopedEnv drive_x("VELDRIX_DRIVE_X", c.drive_x);
    const ScopedCurrentDirectory in(c.in_door_on_c ? inside() : outside());
    dosfs::PathResolver resolver(nullptr);
    RunSettings settings;
    settings.host_directory = c.host_directory;
    settings.message_directory = c.message_directory;
    EXPECT_EQ(configuration_refusal(resolver, settings), c.refusal);
  }
}

TEST_F(PreflightTest, TheFirstUnmappedPathTheRunMetIsNamed) {
  const ScopedEnv drive_x("VELDRIX_DRIVE_X", std::nullopt);
  dosfs::PathResolver resolver(nullptr);
  RunSettings settings;
  settings.host_directory = "C:\\BBS\\";
  settings.message_directory = "X:\\MSGS\\";
  resolver.resolve("X:\\MSGS\\SFMSG05.PTR");
  EXPECT_EQ(configuration_refusal(resolver, settings),
            "veldrix: cannot resolve X:\\MSGS\\SFMSG05.PTR: VELDRIX_DRIVE_X " +
                testing::unset_drive_reason('X') + "\n");
}

TEST_F(PreflightTest, ANoteTellsWhenSfnodeDatIsNotWhereTheHostDirectoryResolves) {
  const ScopedEnv drive_x("VELDRIX_DRIVE_X", std::nullopt);
  dosfs::PathResolver resolver(nullptr);
  RunSettings settings;
  settings.host_directory = "C:\\SF\\";
  EXPECT_EQ(missing_node_note(resolver, settings),
            "veldrix: C:\\SF\\SFNODE.DAT (" + (dir_ / "c" / "SF" / "SFNODE.DAT").string() +
                ") does not exist: the message base in the current folder is used\n");
  settings.host_directory = "c:\\bbs\\";
  EXPECT_EQ(missing_node_note(resolver, settings), std::nullopt);
  settings.host_directory = "X:\\BBS\\";
  EXPECT_EQ(missing_node_note(resolver, settings), std::nullopt) << "refused instead";
}

TEST_F(PreflightTest, WithoutSfnodeDatOnlyABaseOfTheConferenceHereLetsTheRunGoOn) {
  const std::string refusal =
      "no SFNODE.DAT in the host directory C:\\SF\\ (" + (dir_ / "c" / "SF").string() +
      "): no board there, and the current folder holds no base of conference 5; check the "
      "host directory in VELDRIX.CFG and the VELDRIX_DRIVE_ variables";
  struct Case {
    const char* label;
    const char* host_directory;
    std::vector<const char*> door_files;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"no SFNODE.DAT, nothing here", "C:\\SF\\", {}, refusal},
      {"no SFNODE.DAT, another conference's base here", "C:\\SF\\",
       {"SFMSG06.PTR", "SFMSG50.IDX", "VX05.JNL"}, refusal},
      {"no SFNODE.DAT, a folder named like the base here", "C:\\SF\\", {"SFMSG05.PTR/"},
       std::nullopt},
      {"no SFNODE.DAT, the .PTR here", "C:\\SF\\", {"SFMSG05.PTR"}, std::nullopt},
      {"no SFNODE.DAT, the .IDX here", "C:\\SF\\", {"SFMSG05.IDX"}, std::nullopt},
      {"no SFNODE.DAT, the .DAT here in lower case", "C:\\SF\\", {"sfmsg05.dat"}, std::nullopt},
      {"SFNODE.DAT there, nothing here", "C:\\BBS\\", {}, std::nullopt},
      {"SFNODE.DAT there in another case", "c:\\bbs\\", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const testing::TempDir door;
    for (const std::string name : c.door_files) {
      if (name.ends_with('/')) {
        fs::create_directory(door / name.substr(0, name.size() - 1));
      } else {
        testing::write_file(door / name, "");
      }
    }
    const ScopedCurrentDirectory in(door.path());
    dosfs::PathResolver resolver(nullptr);
    RunSettings settings;
    settings.host_directory = c.host_directory;
    settings.conference = 5;
    EXPECT_EQ(missing_board_refusal(resolver, settings), c.refusal);
    const std::optional<std::string> line =
        c.refusal ? std::optional<std::string>("veldrix: " + *c.refusal + "\n") : std::nullopt;
    EXPECT_EQ(configuration_refusal(resolver, settings), line);
  }
}

TEST_F(PreflightTest, AnUnmappedHostDriveIsRefusedForThatAlone) {
  const ScopedEnv drive_x("VELDRIX_DRIVE_X", std::nullopt);
  const ScopedCurrentDirectory in(inside());
  dosfs::PathResolver resolver(nullptr);
  RunSettings settings;
  settings.host_directory = "X:\\BBS\\";
  settings.conference = 5;
  EXPECT_EQ(missing_board_refusal(resolver, settings), std::nullopt);
  EXPECT_EQ(configuration_refusal(resolver, settings),
            "veldrix: cannot resolve X:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X " +
                testing::unset_drive_reason('X') + "\n");
}

}  // namespace
}  // namespace veldrix::config

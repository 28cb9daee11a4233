#include "run/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "scoped.h"
#include "test_support.h"

namespace veldrix::run {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDirectory;
using testing::ScopedEnv;

// Drive C: is c/, holding the host's files in C:\BBS and the door in C:\DOORS\SD; the
// folder outside/ lies on no drive. Drive X: is set per case.
class PreflightTest : public ::testing::Test {
 protected:
  PreflightTest() {
    testing::write_file(dir_ / "c" / "BBS" / "SFNODE.DAT", "node");
    testing::write_file(dir_ / "a-file", "");
    fs::create_directories(inside());
    fs::create_directories(outside());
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
                ") does not exist: the message base is looked for in the current folder\n");
  settings.host_directory = "c:\\bbs\\";
  EXPECT_EQ(missing_node_note(resolver, settings), std::nullopt);
  settings.host_directory = "X:\\BBS\\";
  EXPECT_EQ(missing_node_note(resolver, settings), std::nullopt) << "refused instead";
}

}  // namespace
}  // namespace veldrix::run

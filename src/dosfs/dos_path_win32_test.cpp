// The resolver's Windows rules: a mapped drive as on POSIX, an unmapped letter naming
// the real drive when there is one, "\" rooted on the current drive, and names left
// as written for the system to match in any case, so no folder is ever listed.
#include "dosfs/dos_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/current_drive_fixture.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::write_file;

// A letter that names no drive here, from the end of the alphabet; none when all do.
std::optional<char> letter_without_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if (((drives >> (letter - 'A')) & 1) == 0) return letter;
  }
  return std::nullopt;
}

// CurrentDriveTest's board, with drive D: mapped to c/ as well, written with a
// separator at the end. No case may leave a drive unmapped or list a folder.
class WindowsPathTest : public CurrentDriveTest {
 protected:
  void expect_resolved_in(const fs::path& here, std::initializer_list<Case> cases) {
    const PathResolver resolver = CurrentDriveTest::expect_resolved_in(here, cases);
    EXPECT_FALSE(resolver.first_unmapped());
    EXPECT_EQ(resolver.listings_read(), 0u) << "the system matches names in any case";
  }

  ScopedEnv drive_d_on_c_{"VELDRIX_DRIVE_D", (dir_ / "c" / "").string()};
};

TEST_F(WindowsPathTest, MapsDrivesAndSeparatorsAndLeavesNamesAsWritten) {
  expect_resolved_in(dir_.path(), {
      {"C:\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"c:\\BBS\\\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:/BBS/SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"D:\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:\\bbs\\SfNode.Dat", c("bbs/SfNode.Dat")},
      {"C:\\BBS\\MSGS\\..\\.\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:\\..\\..\\BBS", c("BBS")},
  });
  EXPECT_EQ(testing::read_text(c("bbs/SfNode.Dat")), "node") << "the same file";
}

TEST_F(WindowsPathTest, AnUnmappedLetterNamesTheRealDrive) {
  const std::string temp = dir_.path().string();
  const char letter = temp.at(0);
  ASSERT_EQ(temp.substr(1, 2), ":\\");
  const ScopedEnv unmapped(("VELDRIX_DRIVE_" + std::string(1, letter)).c_str(), std::nullopt);
  std::string lower_drive = temp;
  lower_drive[0] = static_cast<char>(letter | 0x20);
  expect_resolved_in(door(), {{temp + "\\c\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
                              {lower_drive + "\\c\\BBS", c("BBS")}});
}

TEST_F(WindowsPathTest, AnUnmappedLetterWithoutADriveResolvesToNothing) {
  const std::optional<char> letter = letter_without_drive();
  if (!letter) GTEST_SKIP() << "needs a letter from E: to Y: that names no drive; all do here";
  const std::string variable = "VELDRIX_DRIVE_" + std::string(1, *letter);
  write_file(dir_ / "a-file", "");
  const struct {
    const char* label;
    std::optional<std::string> value;
    std::string reason;
  } cases[] = {
      {"unset", std::nullopt, "is not set and there is no drive " + std::string(1, *letter) + ":"},
      {"missing", (dir_ / "gone").string(),
       "names " + (dir_ / "gone").string() + ": No such file or directory"},
      {"a file", (dir_ / "a-file").string(),
       "names " + (dir_ / "a-file").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnv drive(variable.c_str(), c.value);
    PathResolver resolver(nullptr);
    const std::string dos_path = std::string(1, *letter) + ":\\BBS\\SFNODE.DAT";
    EXPECT_EQ(resolver.resolve(dos_path), "");
    ASSERT_TRUE(resolver.first_unmapped());
    EXPECT_EQ(resolver.first_unmapped()->what(), "cannot resolve " + dos_path + ": " + variable + " " + c.reason);
  }
}

TEST_F(WindowsPathTest, RootedPathsLieOnTheMappedDriveThatHoldsTheCurrentFolder) {
  expect_resolved_in(door(), {
      {"\\BBS\\sfnode.dat", c("BBS/sfnode.dat")},
      {"\\", c()},
      {"\\..\\BBS", c("BBS")},
      {"SDMSG.1", "SDMSG.1"},
      {".\\SDMSG.1", "SDMSG.1"},
      {"..\\..\\..\\..\\BBS", "..\\..\\BBS"},  // not above C:'s folder
  });
}

TEST_F(WindowsPathTest, OffEveryMappedDriveARootedPathIsOnTheCurrentDrive) {
  const std::string root = dir_.path().root_path().string();  // "Z:\\" under wine
  expect_resolved_in(dir_.path(), {
      {"\\BBS\\SFNODE.DAT", root + "BBS\\SFNODE.DAT"},
      {"\\", root},
      {"..\\x", "..\\x"},
  });
}

}  // namespace
}  // namespace veldrix::dosfs

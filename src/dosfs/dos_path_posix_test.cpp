#include "dosfs/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/current_drive_fixture.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

using testing::ScopedCurrentDirectory;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// What the resolver wrote to its warnings sink so far.
std::string read_back(std::FILE* sink) {
  std::rewind(sink);
  std::string text;
  for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) text.push_back(static_cast<char>(c));
  return text;
}

class DosPathTest : public ::testing::Test {
 protected:
  DosPathTest() { write_file(board("BBS/SFNODE.DAT"), "node"); }
  ~DosPathTest() override { std::fclose(warnings_); }

  // A path under the folder that stands for drive C:.
  std::string board(std::string_view relative) const { return (dir_ / "c" / relative).string(); }

  TempDir dir_;
  ScopedEnv drive_c_{"VELDRIX_DRIVE_C", (dir_ / "c").string()};
  ScopedEnv drive_d_{"VELDRIX_DRIVE_D", (dir_ / "c").string() + "/"};
  std::FILE* warnings_ = std::tmpfile();
  PathResolver resolver_{warnings_};
};

TEST_F(DosPathTest, MapsDrivesAndSeparatorsAndMatchesNamesWithoutCase) {
  struct Case {
    const char* dos_path;
    std::string host_path;
  };
  const Case cases[] = {
      {"C:\\BBS\\SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"c:\\BBS\\SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"C:\\BBS\\\\SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"C:\\\\BBS\\\\\\SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"C:BBS\\SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"C:/BBS/SFNODE.DAT", board("BBS/SFNODE.DAT")},
      {"D:\\BBS\\SFNODE.DAT", board("BBS/SFNODE.DAT")},  // drive folder ending in "/"
      {"C:\\bbs\\sfnode.dat", board("BBS/SFNODE.DAT")},
      {"C:\\Bbs\\SfNode.Dat", board("BBS/SFNODE.DAT")},
      {"C:\\bbs\\SFMSG05.IDX", board("BBS/SFMSG05.IDX")},  // new file: name as written
      {"C:\\NEW\\sub\\SFMSG05.IDX", board("NEW/sub/SFMSG05.IDX")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    EXPECT_EQ(resolver_.resolve(c.dos_path), c.host_path);
  }
  EXPECT_EQ(read_back(warnings_), "");
}

TEST_F(DosPathTest, ADriveIsUnmappedWhenItsVariableIsUnsetEmptyOrNamesNoFolder) {
  write_file(dir_ / "a-file", "");
  struct Case {
    const char* label;
    std::optional<std::string> value;
    std::string reason;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "is not set"},
      {"empty", "", "is empty"},
      {"missing", (dir_ / "gone").string(),
       "names " + (dir_ / "gone").string() + ": No such file or directory"},
      {"a file", (dir_ / "a-file").string(),
       "names " + (dir_ / "a-file").string() + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnv drive_x("VELDRIX_DRIVE_X", c.value);
    PathResolver resolver(nullptr);
    EXPECT_EQ(resolver.resolve("C:\\BBS\\SFNODE.DAT"), board("BBS/SFNODE.DAT"));
    EXPECT_FALSE(resolver.first_unmapped());
    EXPECT_EQ(resolver.resolve("x:\\BBS\\SFNODE.DAT"), "");
    EXPECT_EQ(resolver.resolve("X:\\MSGS\\SFMSG05.PTR"), "");
    ASSERT_TRUE(resolver.first_unmapped());
    const UnmappedDrive& unmapped = *resolver.first_unmapped();
    EXPECT_EQ(unmapped.variable, "VELDRIX_DRIVE_X");
    EXPECT_EQ(unmapped.dos_path, "x:\\BBS\\SFNODE.DAT") << "the first path met is kept";
    EXPECT_EQ(unmapped.what(), "cannot resolve x:\\BBS\\SFNODE.DAT: VELDRIX_DRIVE_X " + c.reason);
  }
}

TEST_F(DosPathTest, AnUnmappedDriveResolvesToNothingAndWarnsOncePerDrive) {
  const ScopedEnv unset("VELDRIX_DRIVE_Q", std::nullopt);
  const ScopedEnv empty("VELDRIX_DRIVE_R", "");
  for (const char* dos_path : {"Q:\\BBS\\SFNODE.DAT", "q:SFMCONF.DAT", "R:\\X", "R:\\Y"}) {
    SCOPED_TRACE(dos_path);
    EXPECT_EQ(resolver_.resolve(dos_path), "");
  }
  const std::string warnings = read_back(warnings_);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
  EXPECT_NE(warnings.find("VELDRIX_DRIVE_Q"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("VELDRIX_DRIVE_R"), std::string::npos) << warnings;
}

TEST_F(DosPathTest, RootedPathsStartAtTheRootAndOthersAtTheCurrentDirectory) {
  std::string rooted_dos = board("BBS/sfnode.dat");
  std::replace(rooted_dos.begin(), rooted_dos.end(), '/', '\\');
  EXPECT_EQ(resolver_.resolve(rooted_dos), board("BBS/SFNODE.DAT"));
  EXPECT_EQ(resolver_.resolve(board("BBS/SFNODE.DAT")), board("BBS/SFNODE.DAT"));

  const ScopedCurrentDirectory in_board(dir_ / "c");
  EXPECT_EQ(resolver_.resolve("BBS\\SFNODE.DAT"), "BBS/SFNODE.DAT");
  EXPECT_EQ(resolver_.resolve("bbs\\sfnode.dat"), "BBS/SFNODE.DAT");
  EXPECT_EQ(resolver_.resolve("SDMSG.1"), "SDMSG.1");
}

TEST_F(DosPathTest, AnExactNameWinsOverOtherMatchesThenTheFirstInByteOrder) {
  for (const char* name : {"nAME.TXT", "Name.txt", "NAME.tXt"}) write_file(board(name), name);
  struct Case {
    const char* dos_path;
    const char* entry;
  };
  const Case cases[] = {
      {"C:\\Name.txt", "Name.txt"},
      {"C:\\nAME.TXT", "nAME.TXT"},
      {"C:\\name.txt", "NAME.tXt"},
      {"C:\\NAME.TXT", "NAME.tXt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    EXPECT_EQ(resolver_.resolve(c.dos_path), board(c.entry));
  }
}

TEST_F(CurrentDriveTest, RootedPathsLieOnTheDriveThatHoldsTheCurrentFolder) {
  expect_resolved_in(door(), {
      {"\\BBS\\sfnode.dat", c("BBS/SFNODE.DAT")},
      {"\\", c()},
      {"\\SF\\SFNODE.DAT", c("SF/SFNODE.DAT")},
      {"/BBS/SFNODE.DAT", "/BBS/SFNODE.DAT"},  // a host path stands as it is
      {"SDMSG.1", "SDMSG.1"},
      {".\\SDMSG.1", "SDMSG.1"},
  });
  expect_resolved_in(dir_ / "c", {{"\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")}});
}

TEST_F(CurrentDriveTest, TheInnermostOfNestedDrivesIsCurrent) {
  const ScopedEnv drive_e("VELDRIX_DRIVE_E", c("DOORS"));
  expect_resolved_in(door(), {
      {"\\SD\\SDMSG.1", c("DOORS/SD/SDMSG.1")},
      {"..\\..\\..\\BBS", "../BBS"},  // one folder up is E:'s own
  });
}

TEST_F(CurrentDriveTest, WithoutACurrentDriveRootedPathsStartAtTheHostsRoot) {
  expect_resolved_in(dir_.path(), {
      {"\\BBS\\SFNODE.DAT", "/BBS/SFNODE.DAT"},
      {"\\", "/"},
      {"\\..\\..", "/"},
      {"..\\..\\x", "../../x"},
  });
}

TEST_F(CurrentDriveTest, DotDotNeverClimbsAboveADrivesFolder) {
  expect_resolved_in(door(), {
      {"C:\\..\\..\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:..\\BBS", c("BBS")},
      {"\\..\\BBS\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:\\BBS\\MSGS\\..\\SFNODE.DAT", c("BBS/SFNODE.DAT")},
      {"C:\\bbs\\NEW\\..\\sfnode.dat", c("BBS/SFNODE.DAT")},  // matched again after ".."
      {"..\\..\\bbs\\sfnode.dat", "../../BBS/SFNODE.DAT"},
      {"..\\..\\..\\..\\BBS\\SFNODE.DAT", "../../BBS/SFNODE.DAT"},
      {"X\\..\\..\\..\\..\\BBS", "../../BBS"},
  });
}

TEST_F(CurrentDriveTest, EachFolderIsListedOncePerRun) {
  write_file(dir_ / "c" / "BBS" / "SFMCONF.DAT", "conferences");
  const ScopedCurrentDirectory in(door());
  PathResolver resolver(nullptr);
  EXPECT_EQ(resolver.resolve("C:\\bbs\\sfnode.dat"), c("BBS/SFNODE.DAT"));
  EXPECT_EQ(resolver.resolve("C:\\bbs\\sfmconf.dat"), c("BBS/SFMCONF.DAT"));
  EXPECT_EQ(resolver.resolve("C:\\bbs\\msgs\\sfmsg05.ptr"), c("BBS/msgs/sfmsg05.ptr"));
  EXPECT_EQ(resolver.listings_read(), 2u) << "c/ and c/BBS, each once";
  EXPECT_EQ(resolver.resolve("C:\\BBS\\SFNODE.DAT"), c("BBS/SFNODE.DAT"));
  EXPECT_EQ(resolver.listings_read(), 2u);
}

// A queue file's name has five letters: whether it is there in any case is told by its
// 32 cases without a listing, unless it is there in another one.
TEST(FolderFiles, AMissingNameOfFewLettersIsToldWithoutAListing) {
  TempDir door;
  for (const char* name : {"SDMSG.1", "sdMsg.2", "VELDRIX.CFG"}) write_file(door / name, "");
  const ScopedCurrentDirectory in(door.path());
  PathResolver resolver(nullptr);
  EXPECT_EQ(resolver.resolve("SDMSG.1"), "SDMSG.1");
  EXPECT_EQ(resolver.resolve("SDMSG.3"), "SDMSG.3");
  EXPECT_EQ(resolver.resolve("sdmsg.3"), "sdmsg.3");
  EXPECT_EQ(resolver.listings_read(), 0u) << "there, or in no case at all";
  EXPECT_EQ(resolver.resolve("SDMSG.2"), "sdMsg.2");
  EXPECT_EQ(resolver.listings_read(), 1u) << "there in another case: listed, once";
  EXPECT_EQ(resolver.resolve("sdmsg.4"), "sdmsg.4");
  EXPECT_EQ(resolver.listings_read(), 1u);
}

// In a folder that costs more to list than its names' cases to look up, a name found
// in another case is the one a listing would give (the first in sorted order), and the
// folder is never listed.
TEST(FolderFiles, ACrowdedFolderIsNotListedForANameInAnotherCase) {
  TempDir door;
  for (int i = 0; i < 6000; ++i) {
    write_file(door / ("another-file-of-the-board-with-a-long-name-" + std::to_string(i)), "");
  }
  for (const char* name : {"sdMsg.2", "SdMsg.2", "sdmsg.3"}) write_file(door / name, "");
  const ScopedCurrentDirectory in(door.path());
  PathResolver resolver(nullptr);
  EXPECT_EQ(resolver.resolve("SDMSG.2"), "SdMsg.2");
  EXPECT_EQ(resolver.resolve("SDMSG.3"), "sdmsg.3");
  EXPECT_EQ(resolver.resolve("SDMSG.4"), "SDMSG.4");
  EXPECT_EQ(resolver.listings_read(), 0u);
}

TEST(FolderFiles, RegularFilesByPrefixComeFromTheOneListingOfTheFolder) {
  TempDir door;
  for (const char* name : {"SDMSG.1", "sdmsg.3", "SdMsg.5", "VELDRIX.CFG", "XSDMSG.6"}) {
    write_file(door / name, "");
  }
  if (testing::names_differing_in_case_coexist()) write_file(door / "SDMSG.3", "");
  std::filesystem::create_directory(door / "SDMSG.7");
  std::filesystem::create_symlink(door / "SDMSG.1", door / "SDMSG.8");
  const ScopedCurrentDirectory in(door.path());
  PathResolver resolver(nullptr);
  EXPECT_EQ(resolver.resolve("veldrix.run"), "veldrix.run");  // not there: the folder is listed
  ASSERT_EQ(resolver.listings_read(), 1u);
  write_file(door / "SDMSG.9", "");  // after the listing: not seen
  std::vector<std::string> files = resolver.regular_files_starting("", "SDMSG.");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"SDMSG.1", "SDMSG.3", "SDMSG.5"}))
      << "each name once, in capitals; no folder, no link";
  EXPECT_EQ(resolver.listings_read(), 1u) << "listed once";
  EXPECT_EQ(resolver.regular_files_starting("", "VELDRIX."), std::vector<std::string>{"VELDRIX.CFG"});
  EXPECT_EQ(resolver.listings_read(), 1u);

  PathResolver fresh(nullptr);
  EXPECT_EQ(fresh.regular_files_starting("", "SDMSG.9"), std::vector<std::string>{"SDMSG.9"})
      << "listed here when no look-up listed it";
  EXPECT_EQ(fresh.listings_read(), 1u);
  EXPECT_TRUE(fresh.regular_files_starting("gone", "SDMSG.").empty());
}

}  // namespace
}  // namespace veldrix::dosfs

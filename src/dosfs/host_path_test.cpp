// The host path helpers, on paths written with "/", which every host takes as a
// separator.
#include "dosfs/dos_path.h"

#include <gtest/gtest.h>

#include <string>

#include "dosfs/host_folders.h"

namespace veldrix::dosfs {
namespace {

TEST(HostPathTest, FolderOfAPathKeepsTheRootAndNothingElseOfTheName) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/board/c/BBS/MSGS/SFMSG05.PTR", "/board/c/BBS/MSGS"},
      {"/SFMSG05.PTR", "/"},
      {"MSGS//SFMSG05.PTR", "MSGS"},
      {"MSGS/", "MSGS"},
      {"SFMSG05.PTR", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(host_folder_of(c.path), c.folder) << c.path;
}

TEST(HostPathTest, ANameInAFolderGetsOneSeparator) {
  EXPECT_EQ(host_path_in("/door", "SDMSG.1"), std::string("/door") + host::separator() + "SDMSG.1");
  EXPECT_EQ(host_path_in("/", "SDMSG.1"), "/SDMSG.1");
  EXPECT_EQ(host_path_in("", "SDMSG.1"), "SDMSG.1");
}

TEST(HostPathTest, OnlyTheRootItselfIsTheRoot) {
  for (const char* root : {"/", "//"}) EXPECT_TRUE(is_host_root(root)) << root;
  for (const char* below : {"", ".", "/BBS", "BBS/", "/BBS/.."}) {
    EXPECT_FALSE(is_host_root(below)) << below;
  }
}

}  // namespace
}  // namespace veldrix::dosfs

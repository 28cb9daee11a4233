// The walk that tells whether root may trust a path, on the ways a path can lead
// elsewhere than it reads: links relative and absolute, ".." after a link, a loop, and
// a sticky folder on the way or at the end.
#include "dosfs/root_safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// A tree of root's alone: kept/ (0755) holding file; open/ (1777) holding mine/ and
// file-of-roots, root's, and others' (the other user's); and the links each case adds.
class Tree {
 public:
  Tree() {
    for (const char* folder : {"kept", "open", "open/mine"}) fs::create_directory(root() / folder);
    for (const char* file : {"kept/file", "open/file-of-roots", "open/others"}) {
      testing::write_file(root() / file, "");
    }
    ::chmod((root() / "open").c_str(), 01777);
    ::chown((root() / "open" / "others").c_str(), kOtherUser, kOtherUser);
  }
  fs::path root() const { return fs::canonical(temp_.path()); }
  void link(const char* at, const std::string& target) const {
    fs::create_symlink(target, root() / at);
  }

 private:
  testing::TempDir temp_;
};

constexpr char kNeedsRoot[] =
    "needs root (run ctest as root, as CI does): only a process that is root distrusts anything";

TEST(RootSafety, FollowsEachLinkAndLooksAtWhereItLeads) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const struct {
    const char* name;
    const char* link_at;  // a link of root's, or none
    const char* link_to;  // relative to the link, or from the tree's root when it starts with "/"
    const char* path;     // from the tree's root
    RootUse use;
    const char* distrusted;  // from the tree's root; none when trusted
    const char* why_starts;
  } cases[] = {
      {"a relative link whose \"..\" climbs into the open folder", "kept/up", "../open/others",
       "kept/up", RootUse::read_file, "open/others", "belongs to"},
      {"\"..\" after a link to a folder goes up from where the link leads", "kept/into", "/open/mine",
       "kept/into/../others", RootUse::read_file, "open/others", "belongs to"},
      {"a loop of links", "kept/loop", "loop", "kept/loop", RootUse::read_file, "kept/loop",
       "leads through too many links"},
      {"a folder of root's in the open folder, on the way", nullptr, nullptr, "open/mine",
       RootUse::folder, nullptr, nullptr},
      {"the open folder, worked in", nullptr, nullptr, "open/mine/..", RootUse::folder, "open",
       "may be written by anyone (mode 1777)"},
      {"a file of root's in the open folder, written", nullptr, nullptr, "open/file-of-roots",
       RootUse::written, nullptr, nullptr},
      {"a file not yet there in the open folder, written", nullptr, nullptr, "open/new",
       RootUse::written, "open/new", "is not there, in "},
      {"a link to a file not yet there in a folder of root's alone", "kept/to-new", "new",
       "kept/to-new", RootUse::written, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tree tree;
    if (c.link_at != nullptr) {
      const std::string target = c.link_to[0] == '/' ? tree.root().string() + c.link_to : c.link_to;
      tree.link(c.link_at, target);
    }
    const std::optional<Distrust> distrust = distrust_as_root((tree.root() / c.path).string(), c.use);
    if (c.distrusted == nullptr) {
      EXPECT_FALSE(distrust) << distrust->path << " " << distrust->why;
      continue;
    }
    if (!distrust) {
      ADD_FAILURE() << "trusted";
      continue;
    }
    EXPECT_EQ(distrust->path, (tree.root() / c.distrusted).string());
    EXPECT_TRUE(distrust->why.starts_with(c.why_starts)) << distrust->why;
  }
}

// A link that the other user owns in the open folder could be put back at will.
TEST(RootSafety, ALinkInTheOpenFolderMustBeRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const Tree tree;
  const fs::path link = tree.root() / "open" / "link";
  fs::create_symlink(tree.root() / "kept", link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  const std::optional<Distrust> distrust = distrust_as_root((link / "file").string(), RootUse::read_file);
  ASSERT_TRUE(distrust);
  EXPECT_EQ(distrust->path, link.string());
  EXPECT_EQ(distrust->change, "chown -h root " + link.string());
}

}  // namespace
}  // namespace veldrix::dosfs

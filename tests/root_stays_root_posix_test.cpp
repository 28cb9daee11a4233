// The built veldrix started by root where no user owns the door folder: the run stays
// root only where no one else can steer it, with the user database's groups, and
// refuses the rest by a line that says what to change; and veldrix-base post started by
// root, which becomes the message folder's owner.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board.h"
#include "root_board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// ---- Where a run that stays root goes on -----------------------------------------------

constexpr char kInsteadOfARun[] = "give the door folder to the board's user, whom a run as root becomes";
// The text of the file a planted link leads to. The table test reads it back after each case, so a
// run that wrote through such a link as root would show as a changed text here.
constexpr char kVictimText[] = "root's own secret\n";

// Gives "name (uid 1000)" for a user with an entry in the user database, and "uid 1000" for one
// without: the substr drops the first and last characters, here keeping 8 of the 10 in "(uid
// 1000)". The expected refusals are built from it, so it must match the program's wording.
std::string user_text(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  const std::string number = "(uid " + std::to_string(user) + ")";
  return entry ? std::string(entry->pw_name) + " " + number : number.substr(1, number.size() - 2);
}

// Works as user_text does, for groups. The name is copied into the returned string because
// getgrgid may reuse the storage it points to on a later call.
std::string group_text(gid_t group) {
  const struct group* entry = ::getgrgid(group);
  const std::string number = "(gid " + std::to_string(group) + ")";
  return entry ? std::string(entry->gr_name) + " " + number : number.substr(1, number.size() - 2);
}

// Makes the path root's, with root's own group unless another is given. The mode comes last
// because a change of owner or group may clear set-ID bits, and chmod, unlike folder creation, is
// not cut down by the umask. A failed ASSERT leaves this helper alone: the caller goes on, with
// the failure recorded.
void set_mode(const fs::path& path, mode_t mode, gid_t group = 0) {
  ASSERT_EQ(::lchown(path.c_str(), 0, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What the board's user plants where they may write: a link or a file of theirs.
void plant_users_link(const fs::path& path, const fs::path& target) {
  // Whatever holds the name must go first, as create_symlink fails on a name that exists. If the
  // name is itself a link, the link is removed and its target left as it was.
  fs::remove_all(path);
  fs::create_symlink(target, path);
  give(path, {kBoardUser, kBoardGroup});
}

// Clears the name before writing, so the contents go into a new file there and not through a link
// or into a file that the board had put under the same name.
void plant_users_file(const fs::path& path, std::string_view contents) {
  fs::remove_all(path);
  write_file(path, contents);
  give(path, {kBoardUser, kBoardGroup});
}

// The line that refuses a run as root over `path`.
std::string refusal(const fs::path& path, const std::string& why, const std::string& change,
                    const char* instead = kInsteadOfARun, const char* program = "veldrix") {
  // For the path /b/door, the reason "may be written by anyone (mode 1777)" and the change "chmod
  // o-w /b/door", this gives "veldrix: /b/door may be written by anyone (mode 1777), so a run as
  // root does not trust it: chmod o-w /b/door, or give the door folder" and so on. The tests
  // compare the whole of standard error with it, line end included.
  return std::string(program) + ": " + path.string() + " " + why +
         ", so a run as root does not trust it: " + change + ", or " + instead + "\n";
}

// The mode is passed as the text the program prints, four octal digits, and is not read from the
// path. It must agree with what the case set: 01777 is told as "1777", 0666 as "0666".
std::string written_by_anyone(const fs::path& path, const char* mode) {
  return refusal(path, std::string("may be written by anyone (mode ") + mode + ")",
                 "chmod o-w " + path.string());
}

// The mode in the text is fixed, so this fits only a path that was given mode 0775 and the group
// kBoardGroup.
std::string written_by_the_users_group(const fs::path& path) {
  return refusal(path, "may be written by the group " + group_text(kBoardGroup) + " (mode 0775)",
                 "chmod g-w " + path.string());
}

// Here the owner is the reason for the refusal, so no mode is told and the advice is chown instead
// of chmod.
std::string the_users(const fs::path& path) {
  return refusal(path, "belongs to " + user_text(kBoardUser), "chown root " + path.string());
}

// A board of root's, its folders root's alone until a case opens some to the board's
// user, with one message queued and a file beside the door that only root may read
// or write.
class RootsBoard : public TinyBoard {
 public:
  // Posted queue files are to be deleted, which is how the cases that post can tell by the absence
  // of SDMSG.1 that the run finished its work.
  RootsBoard() : TinyBoard(/*delete_after_posting=*/true) {
    queue(1, kQueued);
    write_file(victim(), kVictimText);
    fs::permissions(victim(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // It lies one level above the door's contents, so the relative link "../victim" in the door
  // folder leads to it.
  fs::path victim() const { return root() / "victim"; }
  // A folder of root's beside the door that anyone may write, as /tmp.
  fs::path open_folder() const {
    // The mode is set explicitly since the umask would hold back the write bit for others. The
    // sticky bit keeps users from removing one another's files but not from creating new names, so
    // the folder still counts as one that anyone may write.
    const fs::path folder = root() / "open";
    fs::create_directories(folder);
    set_mode(folder, 01777);
    return folder;
  }
};

// One row of the table test. Both members are plain function pointers, so the lambdas in the table
// can capture nothing; they take the board instead, whose paths are known only once the test has
// built it.
struct RootsBoardCase {
  const char* name;
  void (*arrange)(const RootsBoard&);
  // The line that refuses the run; none when it posts, as root.
  std::string (*refusal)(const RootsBoard&);
};

// Each row opens one way in for the board's user and leaves the rest of the board root's, so the
// refusal must name exactly the path that was opened. The last two rows open nothing to another
// user and have no refusal: there the run must post.
const RootsBoardCase kRootsBoardCases[] = {
    {"a door folder anyone may write, holding the base, the user's queue file and a base "
     "file the user linked to root's own",
     [](const RootsBoard& b) {
       set_mode(b.door(), 01777);
       // Names the door as the message folder too, so the base files are looked for in the folder
       // the user may write. The link planted below as SFMSG05.DAT is then the file that a post
       // would write to.
       write_node(b.host_folder(), b.door().string());
       plant_users_file(b.door() / "SDMSG.1", message_text(kQueued));
       plant_users_link(b.door() / "SFMSG05.DAT", "../victim");
     },
     [](const RootsBoard& b) { return written_by_anyone(b.door(), "1777"); }},
    {"a door folder its group may write",
     [](const RootsBoard& b) { set_mode(b.door(), 0775, kBoardGroup); },
     [](const RootsBoard& b) { return written_by_the_users_group(b.door()); }},
    {"a folder above the door that its group may write",
     [](const RootsBoard& b) { set_mode(b.root().path(), 0775, kBoardGroup); },
     [](const RootsBoard& b) { return written_by_the_users_group(b.root().path()); }},
    {"a door folder of root's in a board the user owns",
     [](const RootsBoard& b) {
       // The whole tree goes to the user first and the door and the victim are then taken back; in
       // the other order give_all would undo both. The door itself is root's here, yet whoever
       // owns the folder above can rename it and put another in its place, so that folder is the
       // one refused.
       give_all(b.root().path(), {kBoardUser, kBoardGroup});
       give(b.door(), {0, 0});
       give(b.victim(), {0, 0});
     },
     [](const RootsBoard& b) { return the_users(b.root().path()); }},
    {"a message folder anyone may write, a base file the user linked to root's own",
     [](const RootsBoard& b) {
       // The message folder is opened while the door stays root's alone, so the refusal has to
       // come from a check of the message folder itself.
       set_mode(b.messages(), 01777);
       plant_users_link(b.base_file("DAT"), b.victim());
     },
     [](const RootsBoard& b) { return written_by_anyone(b.messages(), "1777"); }},
    {"a message folder its group may write",
     [](const RootsBoard& b) { set_mode(b.messages(), 0775, kBoardGroup); },
     [](const RootsBoard& b) { return written_by_the_users_group(b.messages()); }},
    {"the host folder above the message folder, which its group may write",
     [](const RootsBoard& b) { set_mode(b.host_folder(), 0775, kBoardGroup); },
     [](const RootsBoard& b) { return written_by_the_users_group(b.host_folder()); }},
    {"a settings file the user owns",
     [](const RootsBoard& b) { give(b.door() / "VELDRIX.CFG", {kBoardUser, kBoardGroup}); },
     [](const RootsBoard& b) { return the_users(b.door() / "VELDRIX.CFG"); }},
    {"a settings file linked to the user's file in a folder anyone may write",
     [](const RootsBoard& b) {
       // The user's copy holds the same settings, read before the door's file is removed, so
       // nothing but its owner and place differs. The link lies in root's own folder, and the
       // refusal must name the file it leads to, not the link.
       const fs::path settings = b.open_folder() / "settings";
       plant_users_file(settings, read_text(b.door() / "VELDRIX.CFG"));
       fs::remove(b.door() / "VELDRIX.CFG");
       fs::create_symlink(settings, b.door() / "VELDRIX.CFG");
     },
     [](const RootsBoard& b) { return the_users(b.root() / "open" / "settings"); }},
    {"a host file anyone may write",
     [](const RootsBoard& b) { set_mode(b.host_folder() / "SFNODE.DAT", 0666); },
     [](const RootsBoard& b) { return written_by_anyone(b.host_folder() / "SFNODE.DAT", "0666"); }},
    {"a base file linked to the user's file in a folder anyone may write",
     [](const RootsBoard& b) {
       // open_folder must be called here, as it creates the folder; the next line can then name
       // the same path without it. As with the settings file, the link is in a folder of root's
       // and the refusal tells of its target.
       plant_users_file(b.open_folder() / "SFMSG05.DAT", "");
       fs::create_symlink(b.root() / "open" / "SFMSG05.DAT", b.base_file("DAT"));
     },
     [](const RootsBoard& b) { return the_users(b.root() / "open" / "SFMSG05.DAT"); }},
    {"a message folder not yet there in a folder anyone may write",
     [](const RootsBoard& b) { write_node(b.host_folder(), (b.open_folder() / "msgs").string()); },
     [](const RootsBoard& b) {
       // A folder that does not exist has no owner or mode to judge, so the folder it would be
       // created in is judged instead. The refusal names both, and the advice is to create the
       // folder rather than to change a mode.
       const fs::path open = b.root() / "open";
       return refusal(open / "msgs", "is not there, in " + open.string() + ", where anyone may create it",
                      "create it there as root");
     }},
    {"folders that root's own group may write",
     [](const RootsBoard& b) {
       // set_mode leaves the group at 0 here. The mode is the same 0775 as in the refused rows, so
       // the group alone decides: write access for root's own group lets no one else in.
       set_mode(b.door(), 0775);
       set_mode(b.messages(), 0775);
     },
     nullptr},
    {"base files linked to files in a folder of root's alone",
     [](const RootsBoard& b) {
       // A first run creates the base files that are moved below. It also removes the queue file
       // it posted, so a second message has to be queued for the run under test.
       ASSERT_EQ(b.veldrix().exit_status, 0);
       b.queue(1, kQueued);
       fs::create_directory(b.root() / "kept");
       for (const char* extension : {"PTR", "IDX", "DAT"}) {
         const fs::path kept = b.root() / "kept" / ("SFMSG05." + std::string(extension));
         // The file is moved first and a link left in its place, so the run has to follow links to
         // go on with the existing base. Both the links and the files they lead to lie in folders
         // of root's alone, which is why these links are accepted.
         fs::rename(b.base_file(extension), kept);
         fs::create_symlink(kept, b.base_file(extension));
       }
     },
     nullptr},
};

TEST(RunByRoot, StaysRootOnlyWhereNoOneElseCanSteerIt) {
  // Changing owners and starting a run as root both need root, so the test is skipped for other
  // users.
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (const RootsBoardCase& c : kRootsBoardCases) {
    SCOPED_TRACE(c.name);
    const RootsBoard board;
    c.arrange(board);
    // Taken after the case is arranged, so a difference afterwards can come from the run alone.
    const std::map<std::string, Bytes> before = tree_snapshot(board.root().path());
    const ProgramResult run = board.veldrix();
    if (c.refusal != nullptr) {
      // A refusal ends with status 2, and the error text must be the one expected line and nothing
      // more.
      EXPECT_EQ(run.exit_status, 2);
      EXPECT_EQ(run.err, c.refusal(board));
      EXPECT_EQ(tree_snapshot(board.root().path()), before) << "nothing is written or removed";
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_FALSE(board.door_holds("SDMSG.1"));
      EXPECT_EQ(board.posted_subjects().back(), kQueued.subject);
      // The journal was created by the run, so its owner tells whom the run acted as: user and
      // group 0 show that it stayed root.
      EXPECT_EQ(owner_of(board.messages() / "VX05.JNL"), (Owner{0, 0}));
    }
    // Checked for refused and posting runs alike: neither may touch root's own file.
    EXPECT_EQ(read_text(board.victim()), kVictimText);
  }
}

// The run takes the user's own groups, whatever the folder's group: the files it
// creates are the user's primary group's, or a set-group-ID folder's group's.
TEST(RunByRoot, TheRunsGroupsAreTheUsersFromTheUserDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  // Must differ from kBoardGroup; otherwise the set-group-ID case could not tell a group taken
  // from the folder from the user's own.
  constexpr gid_t kOtherGroup = 100;
  const struct {
    const char* name;
    gid_t folders_group;
    mode_t message_folder_mode;
    gid_t created_group;
  } cases[] = {
      {"folders whose group was left root's", 0, 0755, kBoardGroup},
      {"a set-group-ID message folder", kOtherGroup, 02755, kOtherGroup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UsersBoard board;
    // The user owns both folders, so the run becomes that user; only the folders' group varies. In
    // the first case it is 0, so a run that kept root's group, or took the folder's, would show in
    // the files it creates.
    for (const fs::path& folder : {board.door(), board.messages()}) {
      give(folder, {kBoardUser, c.folders_group});
    }
    // Done after the folder was given away, because a change of owner or group may clear the
    // set-group-ID bit that the second case needs.
    ASSERT_EQ(::chmod(board.messages().c_str(), c.message_folder_mode), 0);
    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    for (const fs::path& created : {board.base_file("PTR"), board.base_file("IDX"),
                                    board.base_file("DAT"), board.messages() / "VX05.JNL"}) {
      EXPECT_EQ(owner_of(created), (Owner{kBoardUser, c.created_group})) << created;
    }
  }
}

// A user and a group the user database lists the user in besides the user's own.
struct MemberOfAnotherGroup {
  uid_t user = 0;
  gid_t primary = 0;
  gid_t other = 0;
};

// Walks the group database until it finds a listed member who suits, and gives none if there is
// none. The ids are copied as they are found, since the entries may be overwritten by later calls.
std::optional<MemberOfAnotherGroup> member_of_another_group() {
  std::optional<MemberOfAnotherGroup> found;
  ::setgrent();
  while (const struct group* group = ::getgrent()) {
    for (char** member = group->gr_mem; member && *member && !found; ++member) {
      const passwd* user = ::getpwnam(*member);
      // Names without a user entry are passed over, and so is root, as a folder of root's would
      // not make the run change user. A user listed in their own primary group is passed over too:
      // that gives them no further group to test.
      if (user && user->pw_uid != 0 && user->pw_gid != group->gr_gid) {
        found = MemberOfAnotherGroup{user->pw_uid, user->pw_gid, group->gr_gid};
      }
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

// A message folder that the door's owner may write only as a member of its group.
TEST(RunByRoot, TheRunHasTheUsersOtherGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::optional<MemberOfAnotherGroup> member = member_of_another_group();
  if (!member) {
    GTEST_SKIP() << "needs a user whom the group database lists in a group besides their own: "
                    "there is none here";
  }
  const UsersBoard board;
  // The message folder is changed after give_all, which would otherwise hand it to the user. With
  // root as owner, the other group as group and mode 0770, the user can create files there only if
  // the run took on their supplementary groups.
  give_all(board.root().path(), {member->user, member->primary});
  give(board.messages(), {0, member->other});
  ASSERT_EQ(::chmod(board.messages().c_str(), 0770), 0);
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
  // The folder has no set-group-ID bit, so new files carry the run's own group: the user's primary
  // group, not the one that let them in.
  EXPECT_EQ(owner_of(board.base_file("PTR")), (Owner{member->user, member->primary}));
}

// Starts at 4000000 and steps up past ids that have an entry, so the id it returns has none in
// this machine's user database.
uid_t unused_user() {
  uid_t user = 4000000;
  while (::getpwuid(user) != nullptr) ++user;
  return user;
}

TEST(RunByRoot, AFolderWhoseOwnerTheUserDatabaseDoesNotKnowIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBoard board;
  // The group stays a usual one, so the unknown owner is the only reason to refuse. Without an
  // entry there is no primary group or group list for the run to take on.
  give_all(board.root().path(), {unused_user(), kBoardGroup});
  const std::map<std::string, Bytes> before = tree_snapshot(board.root().path());
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "veldrix: cannot run as the owner of the current folder: its owner has no "
                     "entry in the user database: give the folder to a user who has one\n");
  EXPECT_EQ(tree_snapshot(board.root().path()), before);
}

// The watch's runs are runs: a folder of root's that anyone may write is refused there.
TEST(RunByRoot, AWatchRefusesADoorFolderAnyoneMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootsBoard board;
  set_mode(board.door(), 01777);
  // The flag file is in place before the watch starts, so the watch finds it at its first look.
  plant_users_file(board.door() / "VELDRIX.RUN", "done\r\n");
  const TempDir capture;
  const RunningProgram watch = board.start_in_door(VELDRIX_BINARY, {"--watch"}, capture);
  // The refusal, its line end after when the watch tries it again.
  std::string refused = written_by_anyone(board.door(), "1777").substr(std::strlen("veldrix: "));
  refused.pop_back();
  // The door's path comes twice: "veldrix: /b/door: /b/door may be written by anyone", first as
  // the folder being watched and then as the path refused.
  const std::string line = "veldrix: " + board.door().string() + ": " + refused +
                           "; tried again in 1 s, or sooner if the folder changes\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Looks at the error file every 10 ms for at most 5 seconds. Running out of time is not a
  // failure yet: the check after the watch has ended reports it, together with what the watch did
  // say.
  while (read_text(watch.err_path).find(line) == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A refusal does not end the watch, which means to try again, so it has to be stopped before its
  // output is collected.
  send_stop_signal(watch, SIGTERM);
  const ProgramResult ended = wait_program(watch);
  EXPECT_NE(ended.err.find(line), std::string::npos) << ended.err;
  // No base was created and the queue file is still there, so none of the watch's tries posted
  // anything.
  EXPECT_FALSE(fs::exists(board.base_file("PTR")));
  EXPECT_TRUE(fs::exists(board.door() / "SDMSG.1"));
}

// ---- veldrix-base post started by root ----------------------------------------------------

// The user's board, but for the host folder and the folders above it, which are root's:
// a sysop's notice posted with --host into the user's base.
class UsersBaseOnRootsHost : public UsersBoard {
 public:
  // The order matters: the whole tree becomes root's, and then the message folder and the door go
  // back to the user.
  UsersBaseOnRootsHost() {
    give_all(root().path(), {0, 0});
    give_all(messages(), {kBoardUser, kBoardGroup});
    give_all(door(), {kBoardUser, kBoardGroup});
    // The top folder is now root's, so the user needs the read and search bits for others on it to
    // reach their own door and message folder.
    fs::permissions(root().path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  // The fixed arguments come first and those of the test after them, so a text file's name can
  // stand last. Without one, the text is taken from the input file.
  ProgramResult post(const std::vector<std::string>& more, const fs::path& input = {}) const {
    std::vector<std::string> args{"post", "5", "--from", "Sysop", "--to", "All", "--subject", "Notice"};
    args.insert(args.end(), more.begin(), more.end());
    return run_in_door(VELDRIX_BASE_BINARY, args, input);
  }
};

TEST(PostByRoot, IntoAUsersMessageFolderCreatesTheUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const UsersBaseOnRootsHost board;
  const fs::path text = board.root() / "text";
  write_file(text, "a notice\n");
  const ProgramResult post = board.post({"--host", board.host_folder().string()}, text);
  EXPECT_EQ(post.exit_status, 0) << post.err;
  // The number of the new message is printed, 1 because the base did not exist before.
  EXPECT_EQ(post.out, "1\n");
  for (const fs::path& created : {board.base_file("PTR"), board.base_file("IDX"),
                                  board.base_file("DAT"), board.messages() / "VX05.JNL"}) {
    EXPECT_EQ(owner_of(created), (Owner{kBoardUser, kBoardGroup})) << created;
  }
  // The door's next run, as the user, goes on from it.
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // The notice and the message that the door had queued: the user's run could add to files that a
  // post started by root created.
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 2u);
}

TEST(PostByRoot, ReadsItsTextFileAsTheUserItPostsAs) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const struct {
    const char* name;
    bool host;
  } cases[] = {{"in the user's door folder", false}, {"with --host, into the user's message folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RootOnly vault;
    // The file lies in a folder apart from the board, so giving the board's folders to the user
    // does not open it.
    const fs::path secret = vault.file("secret", "a line only root may read\n");
    const UsersBaseOnRootsHost board;
    std::vector<std::string> more{secret.string()};
    // Put in front, so the arguments become --host, the folder and then the text file, which has
    // to stay last.
    if (c.host) more.insert(more.begin(), {"--host", board.host_folder().string()});
    const ProgramResult post = board.post(more);
    // Status 1, not the 2 of a refusal: the post was accepted and failed at opening its text. Root
    // could have read the file, so the denial shows that it is opened only after post has become
    // the user.
    EXPECT_EQ(post.exit_status, 1);
    EXPECT_EQ(post.err, "veldrix-base: cannot read " + secret.string() + ": Permission denied\n");
    EXPECT_TRUE(board.nothing_posted());
  }
}

TEST(PostByRoot, RefusesAMessageFolderOfRootsThatAnyoneMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const RootsBoard board;
  set_mode(board.messages(), 01777);
  const fs::path text = board.root() / "text";
  write_file(text, "a notice\n");
  // The text file is written before the snapshot, so it does not count as a change by the post.
  const std::map<std::string, Bytes> before = tree_snapshot(board.root().path());
  const ProgramResult post = board.run_in_door(
      VELDRIX_BASE_BINARY, {"post", "5", "--from", "Sysop", "--to", "All", "--subject", "Notice",
                            "--host", board.host_folder().string(), text.string()});
  EXPECT_EQ(post.exit_status, 2);
  // The reason and the chmod are worded as for a run, but the other way out speaks of the message
  // folder, and the line begins with the other program's name.
  EXPECT_EQ(post.err, refusal(board.messages(), "may be written by anyone (mode 1777)",
                              "chmod o-w " + board.messages().string(),
                              "give the message folder to the board's user, whom post as root becomes",
                              "veldrix-base"));
  EXPECT_EQ(tree_snapshot(board.root().path()), before);
}

}  // namespace
}  // namespace veldrix::testing

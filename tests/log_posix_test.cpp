// The log on POSIX, run as the built program: its path taken where veldrix started, also
// by a watch whose runs go into other folders; each line one line, whatever a board's
// file holds; a line that cannot be written a warning after the post; and, as root,
// opened only where nobody but root could change the way to it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The refusal texts in the table of cases spell these ids out as "uid 65534" and "gid 65534", so a
// change here must be made there too. The tests hand the bare numbers to lchown, which needs no
// account of that name.
constexpr uid_t kUser = 65534;  // nobody, who owns nothing else here
constexpr gid_t kGroup = 65534;

const Message kQueued{"Sysop", "Hello", "Hi\n"};

// The watch starts in one folder and its door is another, given as a full path, while the log's
// path is relative. Where the line ends up shows which folder the path was joined to.
TEST(Log, ARelativePathIsTakenWhereVeldrixStarted) {
  TinyBoard board(/*delete_after_posting=*/true);
  const fs::path started = board.root() / "started";
  // Both folders get a logs folder, so a path taken in the door would open just as well and show
  // up as a file there, not as an error that hides the mix-up.
  for (const fs::path& folder : {started, board.door()}) fs::create_directories(folder / "logs");
  board.queue(1, kQueued);
  write_file(board.door() / "VELDRIX.RUN", "done\r\n");
  const TempDir capture;
  const RunningProgram watch = board.start_in(
      started, VELDRIX_BINARY, {"--watch", "--log=logs/veldrix.log", board.door().string()}, capture);
  // The flag's disappearance shows that the watch has taken up the run, so the stop signal comes
  // after that. The log is read only once the process has ended, when no more can be written to
  // it.
  EXPECT_TRUE(gone_within(board.door() / "VELDRIX.RUN", 5s));
  send_stop_signal(watch, SIGTERM);
  EXPECT_EQ(wait_program(watch).exit_status, 0);
  EXPECT_FALSE(fs::exists(board.door() / "logs" / "veldrix.log"));
  const std::vector<std::string> lines = lines_of(read_text(started / "logs" / "veldrix.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(": posted 1 message, number 1, into conference 5")) << lines[0];

  // A plain run names the log by the path made whole.
  const ProgramResult missing = board.veldrix({"--log=nowhere/veldrix.log"});
  EXPECT_EQ(missing.exit_status, 2);
  // Only the door goes through canonical, which throws for a path that does not exist; the missing
  // part is added afterwards.
  EXPECT_EQ(missing.err, "veldrix: cannot open the log " +
                             (fs::canonical(board.door()) / "nowhere/veldrix.log").string() +
                             ": No such file or directory\n");
}

// The forged text has the shape of a real log line. Were its newline written as it is, the log
// would hold a second entry telling of posts that never happened.
TEST(Log, ANewlineInAPathFromTheBoardsFilesStaysInItsLine) {
  TinyBoard board;
  board.queue(1, kQueued);
  const std::string forged = "2030-01-01 00:00:00 /forged: posted 9 messages, numbers 1 to 9";
  write_node(board.host_folder(), "C:\\BBS\\NOWHERE\n" + forged + "\n\x1b[2J");
  const fs::path log = board.root() / "veldrix.log";
  const ProgramResult run = board.veldrix({"--log=" + log.string()});
  EXPECT_NE(run.exit_status, 0);
  const std::vector<std::string> lines = lines_of(read_text(log));
  ASSERT_EQ(lines.size(), 1u) << read_text(log);
  // Each control character becomes one question mark: the first newline gives the one before the
  // forged text, the second newline and the escape give the two after it. The printable rest,
  // "[2J", stays.
  EXPECT_NE(lines[0].find("NOWHERE?" + forged + "??[2J"), std::string::npos) << lines[0];
  // On stderr too, where a watch's lines go to the service's journal.
  EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("NOWHERE?" + forged + "??[2J"), std::string::npos) << run.err;

  // A name from the settings file, as --verbose shows it.
  TinyBoard named;
  named.queue(1, kQueued);
  write_settings(named.door(), {.from = "Mark\x1b[31m Sysop"});
  const ProgramResult shown = named.veldrix({"--dry-run", "--verbose"});
  EXPECT_NE(shown.err.find("veldrix: from-name \"Mark?[31m Sysop\"\n"), std::string::npos)
      << shown.err;
  // This searches all of stderr, so an escape let through on another verbose line fails the test
  // as well.
  EXPECT_EQ(shown.err.find('\x1b'), std::string::npos) << shown.err;
}

// The seam fails the log's write after the post, having put down half of the line as a
// nearly full disk does: that half is cut off again, and the run still ends with 0.
TEST(Log, ALineThatCannotBeWrittenAfterThePostIsAWarning) {
  // The error is a string because it is handed to the fault runner as an argument; the text is the
  // system's wording for that number, which the warning must end with.
  struct Case {
    const char* error;
    const char* text;
  };
  for (const Case& c : {Case{"28", "No space left on device"}, Case{"5", "Input/output error"}}) {
    SCOPED_TRACE(c.text);
    // With deletion on, the removal of SDMSG.1 shows that the run went on with its work in spite
    // of the failed log line.
    TinyBoard board(/*delete_after_posting=*/true);
    board.queue(1, kQueued);
    const fs::path log = board.root() / "veldrix.log";
    // A line from before gives the cut a place to stop. With an empty log, wiping the whole file
    // would look the same as removing just the half line.
    const std::string earlier = "2026-01-01 00:00:00 /door: posted 1 message, number 7\n";
    write_file(log, earlier);
    const ProgramResult run = board.run_in_door(
        VELDRIX_FAULT_RUNNER, {"fail", "write", "veldrix.log", "1", c.error, "--log=" + log.string()});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "veldrix: warning: cannot write the log " + log.string() + ": " + c.text + "\n");
    EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"Hello"});
    EXPECT_FALSE(board.door_holds("SDMSG.1"));
    EXPECT_EQ(read_text(log), earlier);
  }
}

// ---- As root --------------------------------------------------------------------------

constexpr char kNeedsRoot[] =
    "needs root (run ctest as root, as CI does): the log's folders are checked against other "
    "users for a run that root starts, and these tests start it as root";

// lchown changes a link itself and not what it points to. With chown, giving a link to the user
// would hand over root's private folder behind it and spoil the case. A failed ASSERT leaves this
// helper only; the calling test goes on.
void own(const fs::path& path, uid_t user, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

// The mode is set by chmod after the folder is made, since the process's umask would otherwise
// take bits away, such as the write bits of 0777. The parent must exist already.
void folder(const fs::path& path, unsigned mode, uid_t user = 0, gid_t group = 0) {
  fs::create_directory(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  own(path, user, group);
}

// A root-only folder and its log, which root writes and no one else may have it write to.
struct RootsOwn {
  fs::path folder;
  fs::path log;
};
// Text that is there beforehand, so that either emptying the file or adding a line to it shows in
// a comparison.
constexpr char kRootsLines[] = "root's own lines\n";

RootsOwn roots_own(const fs::path& under) {
  RootsOwn made{under / "private", under / "private" / "veldrix.log"};
  folder(made.folder, 0700);
  write_file(made.log, kRootsLines);
  ::chmod(made.log.c_str(), 0600);
  return made;
}

// Each case builds a way to the log below a fresh folder, then runs veldrix as root. An accepted
// way must end in one log line, a refused one in exit status 2, the exact reason and no post.
TEST(LogAsRoot, IsOpenedOnlyWhereNoOtherUserCanChangeItsWay) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* label;
    // Builds the folders under the given one (root's, 0755) and gives the log's path.
    std::function<fs::path(const fs::path&, const RootsOwn&)> build;
    std::string refusal;  // what the line says after the path; empty when it is opened
  };
  // The ending shared by the refusals about folders and links; the two about the log file itself
  // end differently.
  const std::string rule =
      ": each folder on the way to the log must be root's and writable by root alone";
  // The sticky bit, as on /tmp, lets anyone add names but keeps users from renaming or removing
  // those of others. Such a folder is therefore accepted on the way, and what counts is who owns
  // the entry inside it.
  const auto shared = [](const fs::path& under) {
    folder(under / "shared", 01777);
    return under / "shared";
  };
  // The first four cases are opened, the others refused. Names in braces stand for paths below the
  // case's own folder and are filled in by the loop at the end, as the temporary folder differs
  // from run to run.
  const Case cases[] = {
      {"root's folder",
       [](const fs::path& under, const RootsOwn&) {
         folder(under / "logs", 0755);
         return under / "logs" / "veldrix.log";
       },
       ""},
      {"root's folder that group root may write",
       [](const fs::path& under, const RootsOwn&) {
         // The group stays 0 by default, so the group's write bit gives nobody but root's group a
         // way in. The same mode with kGroup is refused further down.
         folder(under / "logs", 0775);
         return under / "logs" / "veldrix.log";
       },
       ""},
      {"root's folder below a shared one",
       [&](const fs::path& under, const RootsOwn&) {
         folder(shared(under) / "logs", 0755);
         return under / "shared" / "logs" / "veldrix.log";
       },
       ""},
      {"root's link in root's folder, to a root-only folder",
       [](const fs::path& under, const RootsOwn&) {
         folder(under / "root-only", 0700);
         // The target is relative, so it is looked up beside the link. Root owns both, which makes
         // a link on the way acceptable.
         fs::create_symlink("root-only", under / "logs");
         return under / "logs" / "veldrix.log";
       },
       ""},
      {"a folder of another user",
       [](const fs::path& under, const RootsOwn&) {
         folder(under / "logs", 0755, kUser, kGroup);
         return under / "logs" / "veldrix.log";
       },
       "{logs} belongs to uid 65534" + rule},
      {"a folder its group may write",
       [](const fs::path& under, const RootsOwn&) {
         folder(under / "logs", 0775, 0, kGroup);
         return under / "logs" / "veldrix.log";
       },
       "{logs} is writable by its group (gid 65534)" + rule},
      {"a folder anyone may write",
       [](const fs::path& under, const RootsOwn&) {
         folder(under / "logs", 0777);
         return under / "logs" / "veldrix.log";
       },
       "{logs} is writable by others" + rule},
      {"the log's folder swapped for a link to a root-only folder",
       [](const fs::path& under, const RootsOwn& roots) {
         // The refusal names the user's folder, not the link inside it: its owner can swap
         // whatever lies in it, even though the link now leads to a folder of root's.
         folder(under / "user", 0755, kUser, kGroup);
         fs::create_symlink(roots.folder, under / "user" / "logs");
         own(under / "user" / "logs", kUser, kGroup);
         return under / "user" / "logs" / "veldrix.log";
       },
       "{user} belongs to uid 65534" + rule},
      {"a user's link in a shared folder",
       [&](const fs::path& under, const RootsOwn& roots) {
         fs::create_symlink(roots.folder, shared(under) / "logs");
         own(under / "shared" / "logs", kUser, kGroup);
         return under / "shared" / "logs" / "veldrix.log";
       },
       "{shared/logs}, in the shared folder {shared}, belongs to uid 65534" + rule},
      {"a user's folder below a shared one",
       [&](const fs::path& under, const RootsOwn&) {
         folder(shared(under) / "logs", 0755, kUser, kGroup);
         return under / "shared" / "logs" / "veldrix.log";
       },
       "{shared/logs}, in the shared folder {shared}, belongs to uid 65534" + rule},
      {"a user's log in a shared folder",
       [&](const fs::path& under, const RootsOwn&) {
         const fs::path log = shared(under) / "veldrix.log";
         write_file(log, "");
         own(log, kUser, kGroup);
         return log;
       },
       "{shared/veldrix.log} lies in a shared folder and belongs to uid 65534: a log in a shared "
       "folder must be root's and have no other name"},
      {"a hard link to root's file in a shared folder",
       [&](const fs::path& under, const RootsOwn& roots) {
         const fs::path log = shared(under) / "veldrix.log";
         // A hard link shares its file's owner, so the log appears as root's. The count of names
         // gives it away: two, one in the private folder and one in the shared one.
         fs::create_hard_link(roots.log, log);
         return log;
       },
       "{shared/veldrix.log} lies in a shared folder and has 2 names: a log in a shared folder "
       "must be root's and have no other name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TinyBoard board;
    board.queue(1, kQueued);
    const fs::path under = board.root() / "var";
    folder(under, 0755);
    const RootsOwn roots = roots_own(under);
    const fs::path log = c.build(under, roots);
    const ProgramResult run = board.veldrix({"--log=" + log.string()});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(lines_of(read_text(log)).size(), 1u);
      EXPECT_EQ(read_text(roots.log), kRootsLines);
      continue;
    }
    std::string refusal = c.refusal;
    // Each round replaces the first pair of braces. In "{shared/logs}, in ..." the opening one is
    // at 0 and the closing one at 12, so 11 characters are taken as the name and 13 are replaced.
    // The search starts over each time, which relies on the inserted paths holding no opening
    // brace.
    for (std::size_t at; (at = refusal.find('{')) != std::string::npos;) {
      const std::size_t end = refusal.find('}', at);
      refusal.replace(at, end - at + 1, (under / refusal.substr(at + 1, end - at - 1)).string());
    }
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "veldrix: cannot open the log " + log.string() + ": " + refusal + "\n");
    // Several refused ways lead to this very file, so its unchanged text shows that nothing was
    // written before the refusal.
    EXPECT_EQ(read_text(roots.log), kRootsLines);
    EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace veldrix::testing

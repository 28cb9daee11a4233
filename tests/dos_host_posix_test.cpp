// The DOS program on what DOSBox's host does under it: a sync that must reach the host
// while the program runs, a disk that fills up, a posted file the host keeps; and DOSBox
// killed at moments of a long run.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "dos_session.h"
#include "test_support.h"

#include "dos_program_fixture.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// ---- What DOSBox's host does under the program ---------------------------------------

// DOSBox hands a DOS write to the host's C library, which puts it in the file only at
// the handle's next seek or close: after a sync the bytes must be on the host, or
// DOSBox killed a moment later loses what the run took for written.
TEST_F(DosExample, ASyncPutsTheBytesOnTheHostWhileTheProgramRuns) {
  TempDir work;
  const fs::path c = work.path() / "c";
  fs::create_directories(c);
  fs::copy_file(build_ / "SYNCCHK.EXE", c / "SYNCCHK.EXE");
  write_file(c / "RUNTEST.BAT", dos_text({"@ECHO OFF", "C:\\SYNCCHK.EXE"}));
  DosboxSession session(dosbox_, {{'C', c}}, 'C', "RUNTEST.BAT");
  const fs::path ready = c / "READY.TXT";
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) && fs::file_size(ready) > 0; }, kDosRunLimit))
      << session.output();
  EXPECT_EQ(read_text(ready), "synced");
  ASSERT_TRUE(session.running()) << "SYNCCHK.EXE ended before its files were looked at";
  EXPECT_EQ(read_text(c / "SYNCED.DAT"), "blocks of the run, a tail");
  EXPECT_EQ(read_text(c / "SYNCED.JNL"), "record: COMMITS");
}

// A file system of its own at a folder, as small as asked (tmpfs), for as long as the
// object lives; root alone mounts one.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, std::size_t kib) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size_option(kib).c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  // Room for `kib` in all, as a sysop frees space.
  bool grow(std::size_t kib) const {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, size_option(kib).c_str()) == 0;
  }

 private:
  static std::string size_option(std::size_t kib) { return "size=" + std::to_string(kib) + "k"; }

  fs::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// A file that no one can remove or change while the object lives, root included: the
// immutable flag, which root alone sets.
class KeptFile {
 public:
  explicit KeptFile(const fs::path& file) : file_(file) { kept_ = set_immutable(true); }
  ~KeptFile() { let_go(); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  bool kept() const { return kept_; }
  int error() const { return error_; }
  void let_go() {
    if (kept_) kept_ = !set_immutable(false);
  }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    error_ = done ? 0 : errno;
    ::close(fd);
    return done;
  }

  fs::path file_;
  bool kept_ = false;
  int error_ = 0;
};
class DosHost : public ::testing::Test, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
};

// The message folder on a disk that fills up partway through a long queue: the run
// names the full disk and offers no way out that would post anything twice, what did
// not fit stays queued, and once there is room the next run posts the rest: the base
// ends as the Linux program's uninterrupted run leaves it, each message once.
TEST_F(DosHost, AFullDiskIsNamedAndTheRunAfterItPostsEachMessageOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount the small disk (a tmpfs)";
  constexpr int kReports = 300;
  TinyBoard on_linux(/*delete_after_posting=*/true);
  TinyBoard on_dos(/*delete_after_posting=*/true);
  queue_reports(kReports, {&on_linux, &on_dos});
  ASSERT_EQ(on_linux.veldrix().exit_status, 0);
  // Room for about a third of the queue's blocks.
  const SmallDisk disk(on_dos.messages(), 160);
  if (!disk.mounted()) {
    GTEST_SKIP() << "needs a tmpfs mounted for the small disk, which this system refuses: "
                 << std::strerror(disk.error());
  }

  const Ending full = run_dos(on_dos, {}, /*standard_error=*/true);
  EXPECT_EQ(full.exit_status, 1) << full.err;
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find("--forget-interrupted-run"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find("kept writing"), std::string::npos) << full.err;
  const std::vector<std::string> posted = on_dos.posted_subjects();
  const Tally part = tally_reports(posted, static_cast<int>(posted.size()));
  EXPECT_TRUE(part.in_order && part.doubled == 0) << posted.size() << " posted";
  EXPECT_GT(posted.size(), 0U);
  EXPECT_LT(posted.size(), static_cast<std::size_t>(kReports));
  EXPECT_EQ(read_base(on_dos.messages(), 5).problems, std::vector<std::string>{});
  // What was posted was removed; the rest waits.
  for (std::size_t n = 1; n <= posted.size(); ++n) {
    EXPECT_FALSE(on_dos.door_holds("SDMSG." + std::to_string(n))) << n;
  }
  EXPECT_TRUE(on_dos.door_holds("SDMSG." + std::to_string(posted.size() + 1)));

  ASSERT_TRUE(disk.grow(8 * 1024)) << std::strerror(errno);
  const Ending after = run_dos(on_dos, {}, /*standard_error=*/true);
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
}

// A posted message's file that the host will not let go (DOSBox answers the delete
// with "file not found", whatever the host said): the run ends with status 1 naming
// it, as on Linux, and no later run posts it again; once the host lets go, the next
// run removes it.
TEST_F(DosHost, APostedFileThatTheHostKeepsIsNamedAndNeverPostedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for the immutable flag that keeps the file";
  TinyBoard on_linux(/*delete_after_posting=*/true);
  TinyBoard on_dos(/*delete_after_posting=*/true);
  for (const TinyBoard* board : {&on_linux, &on_dos}) {
    for (int n = 1; n <= 3; ++n) board->queue(n, note("Message " + std::to_string(n)));
  }
  KeptFile kept_on_linux(on_linux.door() / "SDMSG.2");
  KeptFile kept_on_dos(on_dos.door() / "SDMSG.2");
  if (!kept_on_linux.kept() || !kept_on_dos.kept()) {
    GTEST_SKIP() << "needs a file system that takes the immutable flag, as ext4 and tmpfs do: "
                 << std::strerror(kept_on_dos.error());
  }
  const auto expect_runs_alike = [&](const char* when, int status) {
    SCOPED_TRACE(when);
    const ProgramResult linux_run = on_linux.veldrix();
    const Ending dos_run = run_dos(on_dos, {}, /*standard_error=*/true);
    EXPECT_EQ(linux_run.exit_status, status) << linux_run.err;
    EXPECT_EQ(dos_run.exit_status, status) << dos_run.err;
    if (status != 0) {
      EXPECT_NE(dos_run.err.find("cannot remove D:\\SDMSG.2 (posted as message 2)"), std::string::npos)
          << dos_run.err;
      EXPECT_NE(dos_run.err.find("it will not be posted again"), std::string::npos) << dos_run.err;
    }
    EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
    EXPECT_EQ(on_dos.posted_subjects(), (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
  };
  expect_runs_alike("the first run", 1);
  expect_runs_alike("a run while the host still keeps it", 1);
  kept_on_linux.let_go();
  kept_on_dos.let_go();
  expect_runs_alike("a run after the host let go", 0);
  EXPECT_FALSE(on_dos.door_holds("SDMSG.2"));
}

// ---- DOSBox killed at moments of a long run --------------------------------------------

// A number from the environment, `fallback` without it.
unsigned environment_number(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

// Kills DOSBox as soon as `file` is gone, looking without a pause: a moment just after
// a part's commit, while its queue files are removed. False when DOSBox ended first or
// the file stayed for `limit`.
bool kill_once_gone(DosboxSession& session, const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists(file) && session.running() && std::chrono::steady_clock::now() < deadline) {
  }
  return !session.finish_within(std::chrono::seconds(0));
}

// DOSBox killed, as a sysop's kill or a crash of the emulator ends it, during a long run
// with the delete option on, then VELDRIX.EXE run again: every other kill at a moment
// picked at random (seeded) across the run, the others as soon as a queue file picked at
// random is removed, when the part that posted it has just been committed. Each ending
// must hold every message exactly once and be the base of the Linux program's
// uninterrupted run, date stamps aside. VELDRIX_DOS_KILL_SEED and VELDRIX_DOS_KILLS
// change the seed and the count of kills.
TEST_F(DosHost, KilledAtRandomMomentsOfALongRunTheNextRunPostsEachMessageOnce) {
  constexpr int kReports = 200;
  const unsigned seed = environment_number("VELDRIX_DOS_KILL_SEED", 23);
  const unsigned kills = environment_number("VELDRIX_DOS_KILLS", 5);
  TinyBoard on_linux(/*delete_after_posting=*/true);
  queue_reports(kReports, {&on_linux});
  ASSERT_EQ(on_linux.veldrix().exit_status, 0);
  const std::map<std::string, Bytes> whole = outcome_files(on_linux);

  // An uninterrupted run first, for how long one takes.
  TinyBoard timed(/*delete_after_posting=*/true);
  queue_reports(kReports, {&timed});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_dos(timed).exit_status, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(differences(outcome_files(timed), whole), std::vector<std::string>{});

  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, took.count());
  std::uniform_int_distribution<int> queue_file(1, kReports);
  int killed = 0, lost = 0, doubled = 0, unlike = 0;
  for (unsigned kill = 1; kill <= kills; ++kill) {
    const bool at_a_removal = kill % 2 == 0;
    const std::chrono::milliseconds at(moment(random));
    const std::string removed = "SDMSG." + std::to_string(queue_file(random));
    const std::string when =
        at_a_removal ? "once " + removed + " was removed" : "after " + std::to_string(at.count()) + " ms";
    SCOPED_TRACE("killed " + when + " (seed " + std::to_string(seed) + ")");
    TinyBoard board(/*delete_after_posting=*/true);
    queue_reports(kReports, {&board});
    {
      const std::unique_ptr<DosboxSession> session = start_dos(board);
      if (at_a_removal) {
        killed += kill_once_gone(*session, board.door() / removed, took * 2) ? 1 : 0;
      } else {
        std::this_thread::sleep_for(at);
        killed += session->finish_within(std::chrono::seconds(0)) ? 0 : 1;
      }
    }
    const Ending next = run_dos(board);
    EXPECT_EQ(next.exit_status, 0) << next.out;
    const Tally tally = tally_reports(board.posted_subjects(), kReports);
    const std::vector<std::string> unlike_lines = differences(outcome_files(board), whole);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.doubled, 0);
    EXPECT_EQ(unlike_lines, std::vector<std::string>{});
    lost += tally.lost;
    doubled += tally.doubled;
    unlike += unlike_lines.empty() ? 0 : 1;
  }
  std::printf("DOSBox killed %d times in %u runs of %d messages (an uninterrupted one: %lld ms, seed %u): "
              "%d lost, %d doubled, %d bases unlike Linux's\n",
              killed, kills, kReports, static_cast<long long>(took.count()), seed, lost, doubled, unlike);
}

}  // namespace
}  // namespace veldrix::testing

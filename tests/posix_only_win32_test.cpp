// The tests a Windows build leaves out, one skipped test per group with the reason, so
// that ctest shows them; where Windows has a counterpart, the _win32_test file that
// holds it is named.
#include <gtest/gtest.h>

namespace veldrix::testing {
namespace {

constexpr char kPosixOnly[] = "needs a POSIX build: ";

TEST(PosixOnly, SystemCallTraces) {
  GTEST_SKIP() << kPosixOnly
               << "strace kills a run at each Linux system call and reads the order of its "
                  "writes and syncs (crash_syscall_posix_test, durability_posix_test), and counts a "
                  "watch's listings of a crowded folder (crowded_folder_posix_test); Windows "
                  "has neither; the kills at each seam operation (crash_test) run here";
}

TEST(PosixOnly, DoorSessionsUnderDosbox) {
  GTEST_SKIP() << kPosixOnly
               << "a door run under Debian's DOSBox, headless, with veldrix started beside it "
                  "(dosbox_posix_test); the Windows build's tests have no DOSBox to start";
}

TEST(PosixOnly, Signals) {
  GTEST_SKIP() << kPosixOnly
               << "SIGTERM, SIGINT and SIGHUP by kill(2) at a lock wait or a held operation; "
                  "Windows has console events: concurrency_win32_test, interruption_win32_test";
}

TEST(PosixOnly, WatchStoppedBySignalsAndFaults) {
  GTEST_SKIP() << kPosixOnly
               << "--watch ended by SIGTERM while waiting and during a run held at an "
                  "operation, with change notices refused by the seam, a failed run tried "
                  "again on its pause and not started by its own changes, a held folder lock, "
                  "a folder swapped for a link and one removed (watch_posix_test); watch_win32_test posts by the change notification "
                  "and ends with Ctrl-C";
}

TEST(PosixOnly, FifosAndDevicesInAFolder) {
  GTEST_SKIP() << kPosixOnly
               << "a FIFO, or a link to a device, in place of a file (RefusedInput, "
                  "BlockedPost's device cases); Windows keeps both out of folders; "
                  "files_win32_test opens devices by name";
}

TEST(PosixOnly, WritersWaitingForALease) {
  GTEST_SKIP() << kPosixOnly
               << "a writer's open of a queue file that waits for the run's read lease, then "
                  "appends, and a file of another owner, without a lease, that grows while "
                  "read (changed_while_read_posix_test, root_posix_test); on Windows the "
                  "writer's open fails while the run reads: changed_while_read_win32_test";
}

TEST(PosixOnly, FileSizeLimit) {
  GTEST_SKIP() << kPosixOnly
               << "RLIMIT_FSIZE and prlimit(1), which stop an append halfway; Windows has no "
                  "file-size limit per process";
}

TEST(PosixOnly, PermissionBits) {
  GTEST_SKIP() << kPosixOnly
               << "new base files take their mode from the board, not the umask; Windows has "
                  "no permission bits: a new file takes its folder's inherited ACL";
}

TEST(PosixOnly, StandardOutputThatCannotBeWritten) {
  GTEST_SKIP() << kPosixOnly
               << "--help and --version, and veldrix-base's commands, with standard output on "
                  "/dev/full or closed (>&-), as a POSIX shell sets it up";
}

TEST(PosixOnly, FolderSymlinks) {
  GTEST_SKIP() << kPosixOnly
               << "a folder lock taken again through a symbolic link; Windows wants a "
                  "privilege for one and mingw's std::filesystem makes none; lock_win32_test "
                  "takes the folder under other spellings";
}

TEST(PosixOnly, PlantedLinks) {
  GTEST_SKIP() << kPosixOnly
               << "symbolic links planted at a held folder's path, in its place after a rename, "
                  "at a queue file or at the intent record (folder_posix_test, "
                  "files_posix_test); Windows wants a privilege for one and mingw's "
                  "std::filesystem makes none; folder_test holds a renamed folder everywhere";
}

TEST(PosixOnly, RunByRoot) {
  GTEST_SKIP() << kPosixOnly
               << "a run that root starts becomes the door folder's owner and meets links "
                  "that owner planted, or stays root only in folders root alone can change "
                  "(root_posix_test, root_stays_root_posix_test); Windows has no root that hands "
                  "a run over to another account";
}

TEST(PosixOnly, RootSafety) {
  GTEST_SKIP() << kPosixOnly
               << "the walk that tells whether root may trust a path, its links and sticky "
                  "folders (root_safety_posix_test); on Windows nothing is distrusted";
}

TEST(PosixOnly, PostByRoot) {
  GTEST_SKIP() << kPosixOnly
               << "veldrix-base post started by root becomes the message folder's owner and "
                  "reads its text file as that user (root_stays_root_posix_test); Windows has no "
                  "root";
}

TEST(PosixOnly, ResolverRules) {
  GTEST_SKIP() << kPosixOnly
               << "the resolver on POSIX: host paths rooted with /, names matched without case "
                  "by listing folders, the root /, an empty VELDRIX_DRIVE_ variable "
                  "(dos_path_posix_test); dos_path_win32_test holds the Windows rules";
}

TEST(PosixOnly, EmptyVariables) {
  GTEST_SKIP() << kPosixOnly
               << "the cases of an empty VELDRIX_DRIVE_ variable in the preflight and "
                  "configuration tests; Windows's C runtime removes a variable set to \"\"";
}

TEST(PosixOnly, TheCLibrarysCodePageConverter) {
  GTEST_SKIP() << kPosixOnly
               << "the code page 437 table held to iconv for all 256 bytes (cp437_posix_test); "
                  "the table itself is tested on every platform";
}

TEST(PosixOnly, PowerCuts) {
  GTEST_SKIP() << kPosixOnly
               << "a power cut at each change of a run, on POSIX's rules of durability (a "
                  "folder's entries durable once the folder is fsynced; power_cut_posix_test); "
                  "Windows has no folder sync, and NTFS journals its entries itself";
}

}  // namespace
}  // namespace veldrix::testing

// A door folder that holds a great many other files, traced with strace: a run lists it
// only when a queue file may wait behind the missing one (one of the next numbers is
// there), since a listing there costs more than the whole run; that the queue ends is
// told by the missing name's cases alone, and a queue in another case is found by them.
// A watch lists it only at a change, or once a minute.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "board.h"
#include "strace_support.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// Enough long names that the folder's entries take more room than a cheap listing.
void crowd(const fs::path& door) {
  for (int i = 0; i < 6000; ++i) {
    write_file(door / ("another-file-of-the-board-with-a-long-name-" + std::to_string(i)), "");
  }
}

// How many times the run read the entries of `folder` to their end (strace -y names each
// descriptor's file; a listing ends with a getdents64 that returns 0).
int listings_in(const std::string& trace, const fs::path& folder) {
  const std::string call = "getdents64(";
  const std::string of_folder = "<" + fs::canonical(folder).string() + ">";
  int count = 0;
  for (const std::string& line : lines_of(trace)) {
    const std::string::size_type at = line.find(call);
    if (at == std::string::npos || !line.ends_with("= 0")) continue;
    const std::string::size_type end = line.find(',', at);
    if (line.compare(end - of_folder.size(), of_folder.size(), of_folder) == 0) ++count;
  }
  return count;
}

TEST(CrowdedDoor, ListedOnlyWhenAQueueFileMayWaitBehindTheGap) {
  if (const auto why = why_strace_cannot_trace()) GTEST_SKIP() << *why;
  struct Case {
    const char* label;
    std::vector<int> queued;
    bool small_letters;  // sdmsg.n, as a Linux tool may write them
    bool listed;
    std::string said;
  };
  const Case cases[] = {
      {"the queue ends at a missing number", {1}, false, false, ""},
      {"a queue in small letters", {1}, true, false, ""},
      {"a file waits behind the gap", {1, 3}, false, true,
       "veldrix: SDMSG.3 waits behind the missing SDMSG.2: a run posts it once SDMSG.2 is "
       "there, or rename it to close the gap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TinyBoard board;
    for (const int n : c.queued) {
      board.queue(n, {"Sysop", "Hello", "Hi\n"});
      const std::string name = "SDMSG." + std::to_string(n);
      if (c.small_letters) fs::rename(board.door() / name, board.door() / ("sdmsg." + std::to_string(n)));
    }
    board.veldrix({"--dry-run"});  // the base's folder listed now, not in the run traced
    crowd(board.door());
    const TempDir traces;
    const fs::path log = traces / "trace";
    const ProgramResult run = run_traced(board, {"-y", "-e", "trace=getdents64", "-o", log.string()},
                                         VELDRIX_BINARY);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, c.said);
    const std::string trace = read_text(log);
    EXPECT_EQ(listings_in(trace, board.door()), c.listed ? 1 : 0) << trace;
    EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
  }
}

// How many look-ups of a queue file's name, in any case, found nothing (strace's lines
// of the calls on file names).
int missed_queue_names(const std::string& trace) {
  int count = 0;
  for (std::string line : lines_of(trace)) {
    if (!line.ends_with("ENOENT (No such file or directory)")) continue;
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.find("\"SDMSG.") != std::string::npos) ++count;
  }
  return count;
}

// A queue in small letters there: its first file is found by the name's cases, and
// each one after it in the case found, by one look-up more than a queue in capitals;
// every case is tried again only where the queue ends.
TEST(CrowdedDoor, AQueueInSmallLettersCostsOneLookUpMorePerFile) {
  if (const auto why = why_strace_cannot_trace()) GTEST_SKIP() << *why;
  const auto misses_for = [](int files) {
    const TinyBoard board;
    for (int n = 1; n <= files; ++n) {
      board.queue(n, {"Sysop", "Hello", "Hi " + std::to_string(n) + "\n"});
      fs::rename(board.door() / ("SDMSG." + std::to_string(n)), board.door() / ("sdmsg." + std::to_string(n)));
    }
    board.veldrix({"--dry-run"});
    crowd(board.door());
    const TempDir traces;
    const fs::path log = traces / "trace";
    const ProgramResult run =
        run_traced(board, {"-e", "trace=%file", "-o", log.string()}, VELDRIX_BINARY);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_base(board.messages(), 5).messages.size(), static_cast<std::size_t>(files));
    return missed_queue_names(read_text(log));
  };
  const int one = misses_for(1);
  const int nine = misses_for(9);
  EXPECT_GT(one, 32) << "the missing SDMSG.2 is looked for in its cases";
  EXPECT_LE(nine - one, 8) << "at most one look-up more for each file after the first";
}

// The first run into a message folder of a great many files, where the conference has
// no base yet: the folder is listed once, for the base files' case and for the mode the
// new files take from another conference's.
TEST(CrowdedMessageFolder, AFirstRunListsItOnce) {
  if (const auto why = why_strace_cannot_trace()) GTEST_SKIP() << *why;
  const TinyBoard board;
  board.queue(1, {"Sysop", "Hello", "Hi\n"});
  crowd(board.messages());
  write_file(board.messages() / "SFMSG12.DAT", "");
  const TempDir traces;
  const fs::path log = traces / "trace";
  const ProgramResult run = run_traced(board, {"-y", "-e", "trace=getdents64", "-o", log.string()},
                                       VELDRIX_BINARY);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(listings_in(read_text(log), board.messages()), 1);
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1u);
}

// A watched door folder of a great many files, with no flag: listed at the watch's start
// and at a change, not at each of its looks every 3 s (at 3 and 6 s here); the flag the
// door writes is found there by its name, as written, without a listing.
TEST(CrowdedDoor, AWatchListsItAtAChangeNotAtEachLook) {
  if (const auto why = why_strace_cannot_trace()) GTEST_SKIP() << *why;
  const TinyBoard board;
  crowd(board.door());
  const TempDir traces;
  const fs::path log = traces / "trace";
  const RunningProgram watch =
      start_traced(board, {"-y", "-e", "trace=getdents64", "-o", log.string()}, "timeout",
                   {"-s", "TERM", "7.5", VELDRIX_BINARY, "--watch"}, traces);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  write_file(board.door() / "NOTES.TXT", "a sysop's note\n");
  const ProgramResult ended = wait_program(watch);
  EXPECT_EQ(ended.err, "veldrix: watching " + std::filesystem::canonical(board.door()).string() +
                           ": notified of its changes, and looked at every 3 s\n");
  EXPECT_EQ(listings_in(read_text(log), board.door()), 2) << read_text(log);
}

}  // namespace
}  // namespace veldrix::testing

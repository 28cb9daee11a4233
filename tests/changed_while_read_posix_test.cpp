// A queue file that a door's session opens for writing while the run reads it, run as
// the fault runner held at a chosen operation. The run holds the file's read lease, so
// the writer's open waits for the run's close, as designed, and then the writer
// appends. The run must not post the text as it read it (the file then changed, its
// removal would be refused and the next run would post it again, whole): the file waits
// as one still open for writing does, and the next run posts it once, whole. Linux
// alone: on Windows the run's open denies write sharing, so a writer's open fails while
// the run reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Long enough ago for a flag written after it; whole seconds.
const fs::file_time_type kRested = std::chrono::floor<std::chrono::seconds>(
    fs::file_time_type::clock::now() - std::chrono::minutes(10));

constexpr char kWrittenLater[] = "and a line written once the run let go\r\n";

// Whether the kernel is breaking a lease on `path`, a writer's open waiting for its
// holder: /proc/locks says BREAKING on the line of the file's inode.
bool lease_breaking(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (const std::string& line : lines_of(read_text("/proc/locks"))) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool lease_breaking_within(const fs::path& path, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!lease_breaking(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The door's session writing more of a queue file: an open for writing, which waits
// while a run holds the file's lease, then an append, on a thread of its own.
void write_more(const fs::path& path) {
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0) << path;
  const std::string more = kWrittenLater;
  EXPECT_EQ(::write(file, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(file);
}

int times_posted(const Names& posted, const std::string& name) {
  return static_cast<int>(std::count(posted.begin(), posted.end(), name));
}

TEST(ChangedWhileRead, AFileAWriterOpenedDuringTheReadWaitsAndIsPostedOnceWhole) {
  struct Case {
    const char* label;
    int queued;   // SDMSG.1 to this
    int written;  // the file the writer opens while the run holds it
    Names held;   // the fault runner's pause, with the file's lease held
    bool flagged;
  };
  // The fault runner reads ahead in windows of three from the first file: SDMSG.2 is held
  // at its read ahead, SDMSG.20 at the look at it once read, after its window was read.
  const Case cases[] = {
      {"without a flag the whole queue waits", 3, 2, {"pause", "read", "SDMSG.2", "1"}, false},
      {"a flagged run skips it", 3, 2, {"pause", "read", "SDMSG.2", "1"}, true},
      {"a long queue, the file read ahead", 21, 20, {"pause", "size", "SDMSG.20", "2"}, false},
      {"a long queue, flagged", 21, 20, {"pause", "size", "SDMSG.20", "2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TinyBoard board(/*delete_after_posting=*/true);
    Names queued;
    for (int n = 1; n <= c.queued; ++n) {
      queued.push_back("SDMSG." + std::to_string(n));
      write_file(board.door() / queued.back(), message_text({"Sysop", queued.back(), "Hi\n"}));
      fs::last_write_time(board.door() / queued.back(), kRested);
    }
    const std::string written = "SDMSG." + std::to_string(c.written);
    const fs::path flag = board.door() / "VELDRIX.RUN";
    if (c.flagged) {
      write_file(flag, "done\r\n");
      fs::last_write_time(flag, kRested + std::chrono::minutes(1));
    }
    Names args = c.held;
    if (c.flagged) args.push_back("--flagged");
    args.push_back("--verbose");
    const TempDir capture;
    const RunningProgram running = board.start_in_door(VELDRIX_FAULT_RUNNER, args, capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    std::thread writer(write_more, board.door() / written);
    const bool waits = lease_breaking_within(board.door() / written, std::chrono::seconds(10));
    fs::remove(board.door() / "PAUSED");
    const ProgramResult held = wait_program(running);
    writer.join();
    ASSERT_TRUE(waits) << "the writer's open did not wait for the run's lease";

    EXPECT_EQ(held.exit_status, 0) << held.err;
    const std::string line = "veldrix: " + written +
                             " was opened for writing in another program while it was read: " +
                             (c.flagged ? "it waits for a later run\n"
                                        : "the whole queue waits for a later run\n");
    EXPECT_NE(held.err.find(line), std::string::npos) << held.err;
    Names others = queued;
    std::erase(others, written);
    EXPECT_EQ(board.posted_subjects(), c.flagged ? others : Names{});
    EXPECT_TRUE(board.door_holds(written));
    EXPECT_EQ(board.door_holds("VELDRIX.RUN"), c.flagged) << "the flag stays for the file";

    // The door's session ends, and writes its flag anew.
    if (c.flagged) write_file(flag, "done\r\n");
    const ProgramResult next = board.veldrix(c.flagged ? Names{"--flagged"} : Names{});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    const ProgramResult after = board.veldrix(c.flagged ? Names{"--flagged"} : Names{});
    EXPECT_EQ(after.exit_status, 0) << after.err;
    const Names posted = board.posted_subjects();
    for (const std::string& name : queued) EXPECT_EQ(times_posted(posted, name), 1) << name;
    EXPECT_EQ(posted.size(), queued.size());
    for (const PostedMessage& message : read_base(board.messages(), 5).messages) {
      if (message.subject != written) continue;
      EXPECT_NE(message.text.find("and a line written once the run let go"), std::string::npos)
          << message.text;
    }
    for (const std::string& name : queued) EXPECT_FALSE(board.door_holds(name)) << name;
  }
}

}  // namespace
}  // namespace veldrix::testing

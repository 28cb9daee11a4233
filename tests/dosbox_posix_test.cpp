// A door session under a real DOSBox, with veldrix started on the host meanwhile as a
// sysop starts it: the door's batch file writes its messages as DOS programs do (line by
// line, with pauses), and veldrix must post each message whole, once, and leave nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "dos_session.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A door session's limits: DOSBox starts in well under a second here.
constexpr seconds kSessionLimit{25};
constexpr seconds kPostingLimit{10};
constexpr milliseconds kLoopPause{100};
constexpr std::uint16_t kLinePause = 4;  // ticks, about 0.2 s
constexpr std::uint16_t kHoldTicks = 73;  // about 4 s

struct DoorMessage {
  std::string file;
  std::string to;
  std::string subject;
  std::vector<std::string> text;
};

// The six head lines a door writes (the addressee on line 2, the subject on line 5),
// then the text.
std::vector<std::string> lines_of(const DoorMessage& message) {
  std::vector<std::string> lines{"Space Baron", message.to, "", "", message.subject, ""};
  lines.insert(lines.end(), message.text.begin(), message.text.end());
  return lines;
}

// The text as the base holds it: each line ended by 0x01, then the closing blocks.
std::string posted_text(const DoorMessage& message) {
  std::string text;
  for (const std::string& line : message.text) text += line + "\x01";
  return text;
}

// A report long enough to span several of the base's blocks, and a short note.
std::vector<DoorMessage> report_and_note() {
  DoorMessage report{"SDMSG.1", "Sysop", "Nightly report", {}};
  for (int n = 1; n <= 14; ++n) {
    report.text.push_back("Line " + std::to_string(n) +
                          " of the nightly report: 42 ships docked, 7 traders lost, all ok.");
  }
  const DoorMessage note{"SDMSG.2", "All", "Tournament",
                         {"The tournament starts at nine.", "Bring your best fleet."}};
  return {report, note};
}

// A DOS line that appends `line` to `file`; an empty one as ECHO. writes it.
std::string echo_line(const std::string& line, const std::string& file) {
  return (line.empty() ? "ECHO." : "ECHO " + line) + ">>" + file;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class DosboxDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> found = headless_dosbox();
    if (!found) GTEST_SKIP() << "needs dosbox on PATH (apt-get install dosbox)";
    dosbox_ = *found;
  }

  // The board's C: as C:, the door folder as D:, the batch file run in D:.
  std::unique_ptr<DosboxSession> start_door(const std::string& batch) const {
    return std::make_unique<DosboxSession>(
        dosbox_, std::vector<DosDrive>{{'C', board_.root() / "c"}, {'D', board_.door()}}, 'D', batch);
  }

  // A door that writes each message line by line, a pause after each line, then the
  // flag, as the batch file of a door under DOSBox does once the door has exited.
  void write_door_that_writes_line_by_line(const std::vector<DoorMessage>& messages) const {
    write_file(board_.door() / "NAP.COM", nap_program(kLinePause));
    std::vector<std::string> batch{"@ECHO OFF"};
    for (const DoorMessage& message : messages) {
      for (const std::string& line : lines_of(message)) {
        batch.push_back(echo_line(line, message.file));
        batch.push_back("NAP");
      }
    }
    batch.push_back("ECHO done> VELDRIX.RUN");
    write_file(board_.door() / "DOOR.BAT", dos_text(batch));
  }

  // Every message in the base once, in order, with its whole text; the base sound;
  // no queue file and no flag left in the door folder.
  void expect_posted_whole_once(const std::vector<DoorMessage>& messages) const {
    const BaseContents base = read_base(board_.messages(), 5);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(messages[i].file);
      EXPECT_EQ(base.messages[i].to_name, messages[i].to);
      EXPECT_EQ(base.messages[i].subject, messages[i].subject);
      // The closing blocks start right after the text: none of it is missing.
      EXPECT_TRUE(base.messages[i].text.starts_with(posted_text(messages[i]) + " ---\x01"))
          << base.messages[i].text;
    }
    const ProgramResult check = board_.base({"check", "5"});
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(board_.door())) {
      const std::string name = upper(entry.path().filename().string());
      if (name.starts_with("SDMSG.") || name == "VELDRIX.RUN") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }

  bool queue_and_flag_gone() const {
    return !fs::exists(board_.door() / "SDMSG.1") && !fs::exists(board_.door() / "SDMSG.2") &&
           !fs::exists(board_.door() / "VELDRIX.RUN");
  }

  const TinyBoard board_{/*delete_after_posting=*/true};
  std::string dosbox_;
};

// A program that runs until stopped, killed should the test end before it stops it.
class Watch {
 public:
  explicit Watch(RunningProgram program) : program_(std::move(program)) {}
  ~Watch() {
    if (!stopped_) stop(SIGKILL);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool running() const { return !stopped_ && still_running(program_); }
  ProgramResult stop(int signal) {
    if (still_running(program_)) send_stop_signal(program_, signal);
    stopped_ = true;
    return wait_program(program_);
  }

 private:
  RunningProgram program_;
  bool stopped_ = false;
};

// The systemd service of the README: one veldrix --watch on the door folder, started
// before the door and stopped with SIGTERM once it has posted.
TEST_F(DosboxDoor, AWatchOnTheDoorFolderPostsEachMessageWholeOnce) {
  const std::vector<DoorMessage> messages = report_and_note();
  write_door_that_writes_line_by_line(messages);
  const TempDir capture;
  Watch watch(board_.start_in_door(VELDRIX_BINARY, {"--watch", board_.door().string()}, capture));
  const auto door = start_door("DOOR.BAT");
  ASSERT_TRUE(door->finish_within(kSessionLimit)) << door->output();

  EXPECT_TRUE(eventually([&] { return queue_and_flag_gone() || !watch.running(); }, kPostingLimit));
  const bool stopped_by_itself = !watch.running();
  const ProgramResult watched = watch.stop(SIGTERM);
  EXPECT_FALSE(stopped_by_itself) << "exit " << watched.exit_status << ": " << watched.err;
  EXPECT_EQ(watched.exit_status, 0) << watched.err;
  EXPECT_EQ(watched.out, "");
  expect_posted_whole_once(messages);
}

// The cron line of the README, run every 100 ms: nothing is posted before the flag,
// so no message is posted in pieces.
TEST_F(DosboxDoor, FlaggedRunsInALoopPostEachMessageWholeOnce) {
  const std::vector<DoorMessage> messages = report_and_note();
  write_door_that_writes_line_by_line(messages);
  RepeatedRuns loop([this] { return board_.veldrix({"--flagged"}); }, kLoopPause);
  const auto door = start_door("DOOR.BAT");
  ASSERT_TRUE(door->finish_within(kSessionLimit)) << door->output();
  const int runs_during_session = loop.completed();

  EXPECT_TRUE(eventually([this] { return queue_and_flag_gone(); }, kPostingLimit));
  EXPECT_EQ(loop.stop(), std::vector<std::string>{});
  EXPECT_GE(runs_during_session, 10) << "the loop ran while the door wrote";
  expect_posted_whole_once(messages);
}

// A door that holds its message file open while it writes, which DOSBox shows the host
// as an empty file until the door closes it; plain veldrix run every 100 ms.
TEST_F(DosboxDoor, AFileHeldOpenForWritingWaitsUntilClosed) {
  const DoorMessage message = report_and_note().front();
  const std::vector<std::string> lines = lines_of(message);
  const auto half = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
  write_file(board_.door() / "HOLD.COM",
             held_write_program(message.file, dos_text({lines.begin(), half}),
                                dos_text({half, lines.end()}), kHoldTicks));
  write_file(board_.door() / "DOOR.BAT", dos_text({"@ECHO OFF", "HOLD"}));
  const fs::path queue_file = board_.door() / message.file;
  RepeatedRuns loop([this] { return board_.veldrix(); }, kLoopPause);
  const auto door = start_door("DOOR.BAT");
  ASSERT_TRUE(eventually([&] { return door->holds_open(queue_file); }, kSessionLimit)) << door->output();

  const int runs_before = loop.completed();
  int runs_while_held = 0;
  bool posted_while_held = false;
  bool removed_while_held = false;
  while (door->holds_open(queue_file)) {
    posted_while_held = posted_while_held || !read_base(board_.messages(), 5).messages.empty();
    removed_while_held = removed_while_held || !fs::exists(queue_file);
    runs_while_held = loop.completed() - runs_before;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_FALSE(posted_while_held) << "a message was posted while the door still wrote it";
  EXPECT_FALSE(removed_while_held) << "the queue file was removed while the door still wrote it";
  EXPECT_GE(runs_while_held, 10) << "veldrix ran while the door held the file";

  ASSERT_TRUE(door->finish_within(kSessionLimit)) << door->output();
  EXPECT_TRUE(eventually([this] { return queue_and_flag_gone(); }, kPostingLimit));
  EXPECT_EQ(loop.stop(), std::vector<std::string>{});
  expect_posted_whole_once({message});
}

}  // namespace
}  // namespace veldrix::testing

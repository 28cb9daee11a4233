// Runs at the same time: from several folders into one message base, and several in
// one folder. Every queued message must land exactly once, numbered without a gap or a
// repeat, and a run that has to wait for a lock waits.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "board.h"
#include "concurrent_doors.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// The first line names the message; the rest gives the messages 1 to 4 text blocks.
std::string text_of(int door, int n) {
  return "door " + std::to_string(door) + " message " + std::to_string(n) + "\n" +
         std::string(static_cast<std::size_t>(n % 4) * 120, static_cast<char>('a' + door)) + "\n";
}

std::string as_posted(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '\x01';
  }
  return text;
}

TEST(ConcurrentRuns, TenRunsFromEightFoldersPostEveryMessageOnceIntoOneBase) {
  constexpr int kDoors = 8;
  constexpr int kPerDoor = 50;
  constexpr int kMoreRunsInFirstDoor = 2;
  const TempDir root;
  std::filesystem::create_directory(root / "msgs");
  write_node(root / "host", (root / "msgs").string());
  auto door = [&](int d) { return root / ("door" + std::to_string(d)); };
  for (int d = 0; d < kDoors; ++d) {
    write_door_settings(door(d), root / "host");
    for (int n = 1; n <= kPerDoor; ++n) write_message(door(d), n, {"Bob", "Stress", text_of(d, n)});
  }

  const TempDir capture;
  const auto start = Clock::now();
  std::vector<RunningProgram> runs;
  // The runs that share a folder go first, so that they overlap the most.
  for (int i = 0; i < kMoreRunsInFirstDoor; ++i) {
    runs.push_back(start_program(VELDRIX_BINARY, {}, door(0), capture));
  }
  for (int d = 0; d < kDoors; ++d) runs.push_back(start_program(VELDRIX_BINARY, {}, door(d), capture));
  for (const RunningProgram& run : runs) {
    const ProgramResult result = wait_program(run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_LT(Clock::now() - start, 30s);

  // read_base reports any number out of place, any interleaved or missing block.
  const BaseContents base = read_base(root / "msgs", kConference);
  EXPECT_EQ(base.problems, std::vector<std::string>{});
  ASSERT_EQ(base.messages.size(), static_cast<std::size_t>(kDoors * kPerDoor));
  std::map<std::string, std::string> queued;  // first line -> the whole text as posted
  for (int d = 0; d < kDoors; ++d) {
    for (int n = 1; n <= kPerDoor; ++n) {
      const std::string text = as_posted(text_of(d, n));
      queued[text.substr(0, text.find('\x01'))] = text;
      EXPECT_FALSE(std::filesystem::exists(door(d) / ("SDMSG." + std::to_string(n))));
    }
  }
  std::map<std::string, int> found;
  for (const PostedMessage& message : base.messages) {
    const std::string name = message.text.substr(0, message.text.find('\x01'));
    ++found[name];
    EXPECT_TRUE(message.text.starts_with(queued[name])) << name;
  }
  for (const auto& [name, text] : queued) EXPECT_EQ(found[name], 1) << name;

  // And the sysop's own check of the base agrees.
  const std::string conference = std::to_string(kConference);
  const ProgramResult check = run_program(
      VELDRIX_BASE_BINARY, {"--dir", (root / "msgs").string(), "check", conference}, root.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "conference " + conference + ": " + std::to_string(kDoors * kPerDoor) +
                           " messages, sound\n");
  EXPECT_EQ(check.err, "");
}

// A door with one queued message and its base in the door itself.
struct SmallDoor {
  SmallDoor() {
    write_node(root / "host", root.path().string());
    write_door_settings(root.path(), root / "host");
    write_message(root.path(), 1, {"Bob", "Waiting", "Hello\n"});
  }
  bool posted() const { return read_base(root.path(), kConference).messages.size() == 1; }
  bool queued() const { return std::filesystem::exists(root / "SDMSG.1"); }
  TempDir root;
};

TEST(ConcurrentRuns, ARunWaitsWhileAnotherRunHoldsItsFolder) {
  const SmallDoor door;
  OtherRunsLock other(door.root.path());
  ASSERT_TRUE(other.held());
  const TempDir capture;
  const RunningProgram running = start_program(VELDRIX_BINARY, {}, door.root.path(), capture);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(door.queued());
  EXPECT_FALSE(door.posted());
  other.release();
  const ProgramResult run = wait_program(running);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(door.posted());
  EXPECT_FALSE(door.queued());
}

TEST(ConcurrentRuns, APostWaitsWhileAnotherRunPostsIntoItsBase) {
  const DoorAndBase board;
  OtherRunsLock other(board.messages());
  ASSERT_TRUE(other.held());
  const TempDir capture;
  const RunningProgram running = start_program(VELDRIX_BINARY, {}, board.door(), capture);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_base(board.messages(), kConference).messages.size(), 0u);
  other.release();
  EXPECT_EQ(wait_program(running).exit_status, 0);
  EXPECT_EQ(read_base(board.messages(), kConference).messages.size(), 1u);
}

}  // namespace
}  // namespace veldrix::testing

// Queue files kept back by a gap in the numbering, run as the built program: the queue
// still ends at the first missing number, and the files after it are named on one line
// on stderr, by a real run, a verbose run and a dry run alike, and left as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

struct QueueEntry {
  std::string name;
  bool folder = false;  // a folder of that name, which is no queue file
};

struct Case {
  const char* label;
  std::vector<QueueEntry> entries;
  std::size_t posted;  // how many messages the run posts: the first entries' files
  std::string line;    // the line naming the waiting files; empty for none
};

std::string waiting_line(const std::string& what) { return "veldrix: " + what + "\n"; }

// The queue's files in the door as the run left them, by name.
std::map<std::string, Bytes> queue_files(const fs::path& door) {
  std::map<std::string, Bytes> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(door)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "VELDRIX.CFG") files[name] = read_file(entry.path());
  }
  return files;
}

TEST(WaitingFiles, AGapNamesTheFilesItKeepsBackAndLeavesThem) {
  const std::string they = ": a run posts them once SDMSG.2 is there, or rename them to close the gap";
  const Case cases[] = {
      {"a gap with files after it", {{"SDMSG.1"}, {"SDMSG.3"}, {"SDMSG.4"}, {"SDMSG.5"}}, 1,
       waiting_line("SDMSG.3 to SDMSG.5 wait behind the missing SDMSG.2" + they)},
      {"no gap", {{"SDMSG.1"}, {"SDMSG.2"}, {"SDMSG.3"}}, 3, ""},
      {"a gap with one file after it", {{"SDMSG.1"}, {"SDMSG.7"}}, 1,
       waiting_line("SDMSG.7 waits behind the missing SDMSG.2: a run posts it once SDMSG.2 is "
                    "there, or rename it to close the gap")},
      {"files in lower case after the gap", {{"SDMSG.1"}, {"sdmsg.3"}, {"SdMsg.5"}}, 1,
       waiting_line("SDMSG.3 and SDMSG.5 wait behind the missing SDMSG.2" + they)},
      {"a gap at the start", {{"SDMSG.2"}, {"SDMSG.3"}}, 0,
       waiting_line("SDMSG.2 to SDMSG.3 wait behind the missing SDMSG.1: a run posts them once "
                    "SDMSG.1 is there, or rename them to close the gap")},
      {"ranges and single files, the rest counted",
       {{"SDMSG.1"}, {"SDMSG.3"}, {"SDMSG.4"}, {"SDMSG.6"}, {"SDMSG.8"}, {"SDMSG.9"},
        {"SDMSG.10"}, {"SDMSG.12"}, {"SDMSG.20"}, {"SDMSG.998"}},
       1,
       waiting_line("SDMSG.3 to SDMSG.4, SDMSG.6, SDMSG.8 to SDMSG.10, SDMSG.12 and 2 more wait "
                    "behind the missing SDMSG.2" + they)},
      {"names the run never takes", {{"SDMSG.1"}, {"SDMSG.03"}, {"SDMSG.999"}, {"SDMSG.3X"},
                                     {"SDMSG."}, {"SDMSG.4", true}},
       1, ""},
      {"a folder in the gap", {{"SDMSG.1"}, {"SDMSG.2", true}, {"SDMSG.3"}}, 1,
       waiting_line("SDMSG.3 waits behind the missing SDMSG.2: a run posts it once SDMSG.2 is "
                    "there, or rename it to close the gap")},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--verbose"}, {"--dry-run"}}) {
      const bool quiet = args.empty();
      const bool dry_run = !quiet && args.front() == "--dry-run";
      SCOPED_TRACE(std::string(c.label) + (quiet ? "" : ", " + args.front()));
      const TinyBoard board(/*delete_after_posting=*/true);
      for (const QueueEntry& entry : c.entries) {
        if (entry.folder) {
          fs::create_directory(board.door() / entry.name);
        } else {
          write_file(board.door() / entry.name, message_text({"Sysop", entry.name, "Hi\n"}));
        }
      }
      const std::map<std::string, Bytes> before = queue_files(board.door());

      const ProgramResult result = board.veldrix(args);

      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.out, "");
      if (quiet) {
        EXPECT_EQ(result.err, c.line);
      } else if (c.line.empty()) {
        EXPECT_EQ(result.err.find("wait"), std::string::npos) << result.err;
      } else {
        EXPECT_TRUE(result.err.ends_with(c.line)) << result.err;
        EXPECT_EQ(result.err.find(c.line), result.err.size() - c.line.size()) << "said once";
      }
      const std::size_t posted =
          fs::exists(board.base_file("PTR")) ? read_base(board.messages(), 5).messages.size() : 0;
      EXPECT_EQ(posted, dry_run ? 0 : c.posted);
      // What was posted went; every file after the gap is there as it was.
      std::map<std::string, Bytes> left = before;
      if (!dry_run) {
        std::erase_if(left, [&](const auto& file) {
          const auto posted_name = std::find_if(c.entries.begin(), c.entries.end(),
                                                [&](const QueueEntry& e) { return e.name == file.first; });
          return posted_name - c.entries.begin() < static_cast<std::ptrdiff_t>(c.posted);
        });
      }
      EXPECT_EQ(queue_files(board.door()), left);
    }
  }
}

// The longest queue there is, SDMSG.999 beside it: the run posts SDMSG.1 to SDMSG.998 in
// one transaction and never takes SDMSG.999, which no run counts in the queue (it does
// not wait behind anything either, so nothing names it), and leaves it as it was.
TEST(WaitingFiles, AFullQueueIsPostedToItsLastFileAndSdmsg999IsLeftAlone) {
  constexpr int kLast = 998;
  const TinyBoard board(/*delete_after_posting=*/true);
  for (int n = 1; n <= kLast + 1; ++n) {
    const std::string name = "SDMSG." + std::to_string(n);
    write_file(board.door() / name, message_text({"Sysop", name, "Hi\n"}));
  }
  const Bytes beyond = read_file(board.door() / "SDMSG.999");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--verbose"}}) {
    SCOPED_TRACE(args.empty() ? "the full queue" : "a later run, --verbose");
    const ProgramResult result = board.veldrix(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    if (args.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(result.err.find("SDMSG.999"), std::string::npos) << result.err;
    const BaseContents base = read_base(board.messages(), 5);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), static_cast<std::size_t>(kLast));
    for (int n = 1; n <= kLast; ++n) {
      const PostedMessage& message = base.messages[static_cast<std::size_t>(n - 1)];
      EXPECT_EQ(message.number, static_cast<std::uint32_t>(n));
      EXPECT_EQ(message.subject, "SDMSG." + std::to_string(n));
    }
    EXPECT_EQ(queue_files(board.door()), (std::map<std::string, Bytes>{{"SDMSG.999", beyond}}));
  }
}

}  // namespace
}  // namespace veldrix::testing

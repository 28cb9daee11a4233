// The built veldrix run on a small board in a temporary folder, judged by its exit
// status, its output and the exact bytes it leaves in the message base. The expected
// records are built here from the host's layouts, not by the program's own encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "host_records.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

int line_count(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every entry under `root`: a file by its bytes, a folder and a link by what they are,
// so that a whole tree can be compared before and after a run.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      entries[name] = read_text(entry.path());
    }
  }
  return entries;
}

// ---- A board under the emulator: drive C is root/c, the door runs in root/door ----

// The bytes of the host's files that the program must not read.
constexpr std::uint8_t kFiller = 0xEE;

class Board : public ::testing::Test, public BoardOnDisk {
 protected:
  // Where base(), header() and block() look for SFMSG05.*.
  void base_in(const fs::path& folder) { base_folder_ = folder; }
  // A base the test wrote in part itself, which the checker need not find sound.
  void base_made_by_hand() { base_made_by_hand_ = true; }
  fs::path base_file(std::string_view extension) const {
    return base_folder_ / ("SFMSG05." + std::string(extension));
  }

  void settings(const Settings& s) { write_settings(door(), s); }

  // SFNODE.DAT: its head and more, filler wherever the message path is not.
  void node(std::string_view message_path) {
    Bytes file = node_head(message_path, kFiller);
    file.resize(600, kFiller);
    write_file(host_folder() / "SFNODE.DAT", file);
  }

  // Record k of SFMCONF.DAT, the file grown with empty records as needed.
  void conference_record(int k, bool flagged, std::string_view name) {
    const fs::path path = host_folder() / "SFMCONF.DAT";
    Bytes file = read_file(path);
    put_conference(file, k, flagged, name, kFiller);
    write_file(path, file);
  }

  // The board most tests want: messages into conference 5, flagged "GENERAL CHAT",
  // kept in C:\BBS\MSGS; its neighbours are flagged under other names.
  void board(const Settings& s = {}) {
    settings(s);
    node("C:\\BBS\\MSGS");
    conference_record(4, true, "SYSOP ONLY");
    conference_record(5, true, "GENERAL CHAT");
    conference_record(6, true, "LATE NIGHT");
    fs::create_directories(messages());
  }

  bool queued(int n) const { return fs::exists(door() / ("SDMSG." + std::to_string(n))); }

  ProgramResult run(const std::vector<std::string>& args = {}) {
    started_ = std::time(nullptr);
    ProgramResult result = run_in_door(VELDRIX_BINARY, args);
    ended_ = std::time(nullptr);
    const bool base_is_files = fs::is_regular_file(base_file("PTR")) &&
                               fs::is_regular_file(base_file("IDX")) &&
                               fs::is_regular_file(base_file("DAT"));
    if (base_is_files && !base_made_by_hand_) expect_sound_base();
    return result;
  }

  // Every base a run leaves behind, posted to or rolled back, must pass the checker.
  void expect_sound_base() const {
    const ProgramResult check =
        run_in_door(VELDRIX_BASE_BINARY, {"--dir", base_folder_.string(), "check", "5"});
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  }

  Bytes base(std::string_view extension) const { return read_file(base_file(extension)); }
  Bytes header(int number) const { return record("PTR", 256, number - 1); }
  Bytes block(int index) const { return record("DAT", 128, index); }

  // The stamp of a header written by the last run, checked to be that run's minute.
  std::string stamp_of(const Bytes& header) const {
    const std::string stamp = stamp_in(header);
    EXPECT_EQ(stamp.size(), 16u) << stamp;
    EXPECT_TRUE(stamp == local_stamp(started_) || stamp == local_stamp(ended_))
        << stamp << " is not the time of the run, " << local_stamp(started_);
    return stamp;
  }

 private:
  Bytes record(std::string_view extension, std::size_t size, int index) const {
    std::ifstream in(base_file(extension), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size * static_cast<std::size_t>(index)));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return Bytes(bytes.begin(), bytes.end());
  }

  fs::path base_folder_ = messages();
  bool base_made_by_hand_ = false;
  std::time_t started_ = 0;
  std::time_t ended_ = 0;
};

// ---- A normal run ----------------------------------------------------------------

TEST_F(Board, PostsTwoMessagesByteForByte) {
  board({.from = "Walter Pyle of the Night Owl's Roost", .code = "REG. WALNUTS 1995"});
  queue(1, {"Sysop", "Welcome aboard", "Hi there\nCaf\x82 opens at n\x94on.\n"});
  queue(2, {"All", "Long one", std::string(127, 'a') + "b\n"});

  const ProgramResult result = run();
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  const std::string from = "Walter Pyle of the Night Owl's";  // the header keeps 30
  EXPECT_EQ(base("PTR"),
            concat({expected_header({.stamp = stamp_of(header(1)), .from = from, .to = "Sysop",
                                     .subject = "Welcome aboard", .flagged = true,
                                     .short_name = "GENERAL ", .first_block = 0,
                                     .block_count = 3, .number = 1}),
                    // the first message took its 3 blocks and a zero block
                    expected_header({.stamp = stamp_of(header(2)), .from = from, .to = "All",
                                     .subject = "Long one", .flagged = true,
                                     .short_name = "GENERAL ", .first_block = 4,
                                     .block_count = 4, .number = 2})}));
  EXPECT_EQ(base("IDX"), concat({expected_index(from, "Sysop", 1), expected_index(from, "All", 2)}));

  const std::string notice = notice_in(block(1));
  EXPECT_EQ(base("DAT"),
            concat({expected_block("Hi there\x01"
                                   "Caf\x82"
                                   " opens at n\x94"
                                   "on.\x01"),
                    closing_block_a(notice), kClosingBlockB, kZeroBlock,
                    expected_block(std::string(127, 'a')), expected_block("b\x01"),
                    closing_block_a(notice), kClosingBlockB, kZeroBlock}));
}

TEST_F(Board, AGapInTheNumberingEndsTheRun) {
  board({.delete_option = "Y"});
  queue(1, {"Sysop", "First", "One.\n"});
  queue(3, {"Sysop", "Third", "Three.\n"});
  const Bytes third = read_file(door() / "SDMSG.3");

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "veldrix: SDMSG.3 waits behind the missing SDMSG.2: a run posts it once "
                        "SDMSG.2 is there, or rename it to close the gap\n");
  EXPECT_EQ(base("PTR").size(), 256u) << "only SDMSG.1 is posted";
  EXPECT_EQ(base("IDX").size(), 16u);
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(read_file(door() / "SDMSG.3"), third);
}

TEST_F(Board, AFolderNamedLikeAMessageFileIsNoMessage) {
  board({.delete_option = "Y"});
  fs::create_directory(door() / "SDMSG.1");
  queue(2, {"Sysop", "Second", "Two.\n"});

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "veldrix: SDMSG.2 waits behind the missing SDMSG.1: a run posts it once "
                        "SDMSG.1 is there, or rename it to close the gap\n");
  EXPECT_FALSE(fs::exists(base_file("PTR"))) << "the run ends at SDMSG.1";
  EXPECT_TRUE(queued(2));
}

TEST_F(Board, TheDeleteOptionRemovesTheFilesItPosted) {
  board({.delete_option = "N"});
  queue(1, {"Sysop", "First", "One.\n"});
  queue(2, {"Sysop", "Second", "Two.\n"});

  ASSERT_EQ(run().exit_status, 0);
  EXPECT_TRUE(queued(1) && queued(2)) << "kept with the option off";
  EXPECT_EQ(base("IDX").size(), 32u);

  settings({.delete_option = "Y"});
  ASSERT_EQ(run().exit_status, 0);
  EXPECT_FALSE(queued(1) || queued(2)) << "removed with the option on";
  EXPECT_EQ(base("IDX").size(), 64u) << "and posted all the same";
}

TEST_F(Board, WithoutASettingsFileItSaysSoAndTouchesNothing) {
  board();
  fs::remove(door() / "VELDRIX.CFG");
  queue(1, {"Sysop", "First", "One.\n"});
  const auto before = snapshot(root().path());

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "Error: Cannot find config file (VELDRIX.CFG)\n\r");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(snapshot(root().path()), before);
}

TEST_F(Board, HelpAndVersionPrintAndTouchNothing) {
  board({.delete_option = "Y"});
  queue(1, {"Sysop", "First", "One.\n"});
  const auto before = snapshot(root().path());

  const ProgramResult help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("VELDRIX.CFG"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const ProgramResult version = run({"extra", "--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(version.out.starts_with("veldrix ") && line_count(version.out) == 3) << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(snapshot(root().path()), before);
}

// "-" ones are options (exit 2 when unknown), and "/?" asks for help; the rest name the
// door folders to run in instead of the current one (the DOS program ignores them).
TEST_F(Board, OtherArgumentsNameFoldersToRunIn) {
  board();
  queue(1, {"Sysop", "First", "One.\n"});

  const ProgramResult result = run({"/h", "SDMSG.7", "?"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = lines_of(result.err);
  ASSERT_EQ(lines.size(), 3u) << result.err;
  EXPECT_TRUE(lines[0].starts_with("veldrix: cannot run in /h: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("veldrix: cannot run in SDMSG.7: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("veldrix: cannot run in ?: ")) << lines[2];
  EXPECT_EQ(base("PTR").size(), 0u) << "the current folder is not run";
}

// ---- Drives and names ------------------------------------------------------------

TEST_F(Board, DrivesAreFoldersNamedInTheEnvironment) {
  board();
  node("d:\\MSGS");  // a drive letter in either case
  map_drive('D', root() / "d");
  fs::create_directories(root() / "d" / "MSGS");
  base_in(root() / "d" / "MSGS");
  queue(1, {"Sysop", "Far away", ""});

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(base("PTR"), expected_header({.stamp = stamp_of(header(1)), .from = "Walter Pyle",
                                          .to = "Sysop", .subject = "Far away", .flagged = true,
                                          .short_name = "GENERAL ", .block_count = 1}));
  EXPECT_EQ(base("DAT").size(), 2 * 128u);
  EXPECT_TRUE(fs::is_empty(host_folder() / "MSGS"));
}

TEST_F(Board, NamesAreFoundWhateverTheirCase) {
  board({.delete_option = "Y"});
  queue(1, {"Sysop", "Lower case", ""});
  const Bytes earlier = expected_index("Somebody", "Sysop", 1);
  write_file(host_folder() / "MSGS" / "sfmsg05.idx", earlier);
  const Bytes earlier_header = expected_header({.stamp = "01-02-1999 03:04", .from = "Somebody",
                                                .to = "Sysop", .subject = "Upper case"});
  write_file(host_folder() / "MSGS" / "SFMSG05.PTR", earlier_header);
  base_made_by_hand();
  for (const fs::path& name : {door() / "VELDRIX.CFG", door() / "SDMSG.1",
                               host_folder() / "SFNODE.DAT", host_folder() / "SFMCONF.DAT",
                               host_folder() / "MSGS", host_folder()}) {
    std::string lower = name.filename().string();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    fs::rename(name, name.parent_path() / lower);
  }
  const fs::path messages = root() / "c" / "bbs" / "msgs";
  base_in(messages);

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(door() / "sdmsg.1")) << "removed under its own name";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(messages)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SFMSG05.DAT", "SFMSG05.PTR", "VX05.JNL", "sfmsg05.idx"}));
  EXPECT_EQ(read_file(messages / "sfmsg05.idx"),
            concat({earlier, expected_index("Walter Pyle", "Sysop", 2)}));
  EXPECT_EQ(base("PTR"), concat({earlier_header,
                                  expected_header({.stamp = stamp_of(header(2)), .from = "Walter Pyle",
                                                   .to = "Sysop", .subject = "Lower case",
                                                   .flagged = true, .short_name = "GENERAL ",
                                                   .block_count = 1, .number = 2})}));
}

// ---- A post that cannot be made --------------------------------------------------

struct Blocker {
  const char* label;
  const char* extension;  // the base file that cannot be appended to
  bool link_to_device;    // otherwise a folder stands in its place
  bool base_had_message;
  const char* error_text;
};

void PrintTo(const Blocker& blocker, std::ostream* out) { *out << blocker.label; }

class BlockedPost : public Board, public ::testing::WithParamInterface<Blocker> {};

TEST_P(BlockedPost, LeavesTheBaseAndTheMessageFilesAsTheyWere) {
  const Blocker& blocker = GetParam();
  board({.delete_option = "Y"});
  if (blocker.base_had_message) {
    write_file(base_file("PTR"), expected_header({.stamp = "07-04-1995 13:05", .from = "Walter Pyle",
                                                  .to = "Sysop", .subject = "Earlier",
                                                  .block_count = 1}));
    write_file(base_file("IDX"), expected_index("Walter Pyle", "Sysop", 1));
    write_file(base_file("DAT"), concat({expected_block(" ---\x01" "Old\x01"), kZeroBlock}));
  }
  const fs::path blocked = base_file(blocker.extension);
  fs::remove(blocked);
  if (blocker.link_to_device) {
    if (!link_to_device(blocked)) {
      GTEST_SKIP() << "needs a link to a device in the base's folder, which this platform's "
                      "tests do not make";
    }
  } else {
    fs::create_directory(blocked);
  }
  queue(1, {"Sysop", "First", "One.\n"});
  queue(2, {"Sysop", "Second", "Two.\n"});
  const auto before = snapshot(root().path());

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(line_count(result.err), 1) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n"));
  // Refused when the run opens the base, before it reads the queue, and a device is
  // refused without a write.
  EXPECT_NE(result.err.find(blocked.string()), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(blocker.error_text), std::string::npos) << result.err;
  EXPECT_EQ(snapshot(root().path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockedPost,
    ::testing::Values(Blocker{"FolderForDat", "DAT", false, true, "Is a directory"},
                      Blocker{"DevFullForDat", "DAT", true, true, "not a regular file"},
                      Blocker{"DevFullForIdx", "IDX", true, true, "not a regular file"},
                      Blocker{"FolderForDatInAnEmptyBase", "DAT", false, false, "Is a directory"},
                      Blocker{"DevFullForPtrInAnEmptyBase", "PTR", true, false,
                              "not a regular file"}),
    [](const ::testing::TestParamInfo<Blocker>& info) { return std::string(info.param.label); });

TEST_F(Board, ABaseOfMoreThan65535BlocksTakesNoMoreAndTheRunPostsNothing) {
  board({.delete_option = "Y"});
  // Sparse: block 65535 is the last a header can point at.
  write_file(base_file("DAT"), "");
  fs::resize_file(base_file("DAT"), 65535u * 128u);
  queue(1, {"Sysop", "Last one in", ""});
  queue(2, {"Sysop", "One too many", ""});
  const auto before = snapshot(root().path());

  const ProgramResult result = run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(line_count(result.err), 1) << result.err;
  EXPECT_NE(result.err.find("SDMSG.2"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("full"), std::string::npos) << result.err;
  // SDMSG.1 would fit, but a run posts all of its queue or none of it.
  EXPECT_EQ(snapshot(root().path()), before);
}

}  // namespace
}  // namespace veldrix::testing

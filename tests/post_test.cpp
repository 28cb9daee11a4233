// veldrix-base post run as a script runs it, on the tiny board: the exact bytes it
// appends for each kind of text and field, what it refuses before touching the board,
// and how it meets veldrix runs, a run in progress and an interrupted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "crash_support.h"
#include "host_records.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// The three fields as typed, or as the header stores them.
struct Fields {
  std::string from = "Mark";
  std::string to = "All";
  std::string subject = "Notice";
};

// The blocks .DAT holds for a stored text: 127 characters each, then the zero block.
Bytes text_blocks(std::string_view stored) {
  Bytes blocks;
  for (std::size_t at = 0; at < stored.size(); at += 127) {
    const Bytes block = expected_block(stored.substr(at, 127));
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  return blocks;
}

std::uint16_t block_count(std::string_view stored) {
  return static_cast<std::uint16_t>((stored.size() + 126) / 127);
}

class Post : public ::testing::Test {
 protected:
  // veldrix-base post 5 with the fields typed and the text in a file beside the board.
  ProgramResult post(const TinyBoard& board, std::string_view text, const Fields& fields,
                     const std::vector<std::string>& options = {}) {
    const fs::path file = board.root() / "notice.txt";
    write_file(file, text);
    std::vector<std::string> args{"post", "5",       "--from",    fields.from,
                                  "--to", fields.to, "--subject", fields.subject};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file.string());
    started_ = std::time(nullptr);
    ProgramResult result = board.base(args);
    ended_ = std::time(nullptr);
    return result;
  }

  // The stamp of a header written by the last post, checked to be its minute.
  std::string stamp_of(const Bytes& ptr, std::size_t number) const {
    const std::string stamp =
        stamp_in(Bytes(ptr.begin() + static_cast<std::ptrdiff_t>(256 * (number - 1)),
                       ptr.begin() + static_cast<std::ptrdiff_t>(256 * number)));
    EXPECT_TRUE(stamp == local_stamp(started_) || stamp == local_stamp(ended_))
        << stamp << " is not the time of the post, " << local_stamp(started_);
    return stamp;
  }

  // The base holds the one notice, byte for byte, as a run on this board stores its
  // header: flagged, with the conference's short name.
  void expect_only_notice(const TinyBoard& board, const Fields& stored, std::string_view text,
                          const Bytes& closing = {}) const {
    const Bytes ptr = read_file(board.base_file("PTR"));
    const std::uint16_t blocks =
        static_cast<std::uint16_t>(block_count(text) + closing.size() / 128);
    EXPECT_EQ(ptr, expected_header({.stamp = stamp_of(ptr, 1), .from = stored.from, .to = stored.to,
                                    .subject = stored.subject, .flagged = true,
                                    .short_name = "GENERAL ", .first_block = 0,
                                    .block_count = blocks, .number = 1}));
    EXPECT_EQ(read_file(board.base_file("IDX")), expected_index(stored.from, stored.to, 1));
    EXPECT_EQ(read_file(board.base_file("DAT")), concat({text_blocks(text), closing, kZeroBlock}));
  }

  std::time_t started_ = 0;
  std::time_t ended_ = 0;
};

TEST_F(Post, StoresEachTextAndFieldByteForByteOrRefusesItWithOneLine) {
  const std::string full(1269, 'x');  // and a line end: 1,270 characters, 10 blocks
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> options = {};
    Fields typed = {};
    // Posted: the fields and the text as stored, line ends as 0x01. Refused: its line.
    std::optional<Fields> stored = Fields{};
    std::string stored_text = {};
    const char* refusal = nullptr;
  };
  const Case cases[] = {
      {"code page 437 letters, box drawing and symbols, LF",
       "Caf\xC3\xA9 at noon\n\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC2\xBD \xC2\xB1 \xC2\xB0 \xCF\x80\n",
       {}, {"J\xC3\xB6rg", "All", "Caf\xC3\xA9 night"}, Fields{"J\x94rg", "All", "Caf\x82 night"},
       "Caf\x82 at noon\x01\xC9\xCD\xBB \xAB \xF1 \xF8 \xE3\x01"},
      // Beyond what any one ANSI code page of Windows holds: they arrive only when the
      // command line is read as it was typed, in UTF-16.
      {"Greek letters, symbols and box drawing in the fields", "x", {},
       {"\xCE\xA3igma", "\xCE\xA9 \xE2\x96\x88", "\xCF\x80 \xE2\x89\x88 3, \xE2\x95\x90 \xE2\x88\x9E"},
       Fields{"\xE4igma", "\xEA \xDB", "\xE3 \xF7 3, \xCD \xEC"}, "x"},
      {"CR LF line ends", "one\r\ntwo\r\n", {}, {}, Fields{}, "one\x01two\x01"},
      {"a byte order mark first", "\xEF\xBB\xBFHi\n", {}, {}, Fields{}, "Hi\x01"},
      {"code page 437 bytes as they are", "Caf\x82\r\n\xC9\xCD\n", {"--cp437"}, {}, Fields{},
       "Caf\x82\x01\xC9\xCD\x01"},
      {"a character with no code page 437 form", "snow \xE2\x98\x83 here\n", {}, {}, std::nullopt, {},
       "the text, line 1, column 6: U+2603 has no form in code page 437; --replace puts ? in its place"},
      {"the same with --replace", "snow \xE2\x98\x83 here\n", {"--replace"}, {}, Fields{},
       "snow ? here\x01"},
      {"a byte that is not UTF-8, line 2", "ok\ncaf\xE9\n", {}, {}, std::nullopt, {},
       "the text, line 2, column 4: byte 0xE9 is not UTF-8"},
      {"an empty text", "", {}, {}, std::nullopt, {}, "the text is empty"},
      {"exactly 10 blocks", full + "\n", {}, {}, Fields{}, full + "\x01"},
      {"one character over", full + "\ny", {}, {}, std::nullopt, {},
       "the text is 1 character longer than the 1,270 that a message holds"},
      {"one character over, --cut", full + "\ny", {"--cut"}, {}, Fields{}, full + "\x01"},
      {"fields at their room", "x",  {},
       {std::string(30, 'f'), std::string(30, 't'), std::string(40, 's')},
       Fields{std::string(30, 'f'), std::string(30, 't'), std::string(40, 's')}, "x"},
      {"a subject over its room", "x", {}, {"Mark", "All", std::string(41, 's')}, std::nullopt, {},
       "--subject is 1 character longer than its room of 40; --cut keeps the first 40"},
      {"an addressee over its room", "x", {}, {"Mark", std::string(33, 't'), "Notice"},
       std::nullopt, {}, "--to is 3 characters longer than its room of 30"},
      {"fields over their room, --cut", "x", {"--cut"},
       {std::string(31, 'f'), std::string(35, 't'), std::string(50, 's')},
       Fields{std::string(30, 'f'), std::string(30, 't'), std::string(40, 's')}, "x"},
      {"a control character in a field", "x", {}, {"Mark", "A\tB", "Notice"}, std::nullopt, {},
       "--to, column 2: a control character (U+0009) has no place in a header field"},
      {"the same with --replace", "x", {"--replace"}, {"Mark", "A\tB", "Notice"},
       Fields{"Mark", "A?B", "Notice"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TinyBoard board;
    const auto before = tree_snapshot(board.root().path());
    const ProgramResult result = post(board, c.text, c.typed, c.options);
    if (!c.stored) {
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("veldrix-base: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      fs::remove(board.root() / "notice.txt");
      EXPECT_EQ(tree_snapshot(board.root().path()), before) << "a refused notice touches nothing";
      continue;
    }
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "1\n");
    EXPECT_EQ(result.err, "");
    expect_only_notice(board, *c.stored, c.stored_text);
  }
}

TEST_F(Post, EndsWithTheClosingBlocksOnlyWhenAsked) {
  const TinyBoard board;
  ASSERT_EQ(post(board, "Hi\n", {}, {"--closing"}).exit_status, 0);
  const Bytes dat = read_file(board.base_file("DAT"));
  ASSERT_EQ(dat.size(), 4u * 128);
  const Bytes block_a(dat.begin() + 128, dat.begin() + 256);
  // The code line of VELDRIX.CFG asks for block B.
  expect_only_notice(board, {}, "Hi\x01", concat({closing_block_a(notice_in(block_a)), kClosingBlockB}));
}

TEST_F(Post, TakesStandardInputAndBoardsNamedByTheirFolderAndGivesEachNumber) {
  TinyBoard board;
  board.queue(1, {"Sysop", "Queued", "from the door\n"});
  ASSERT_EQ(board.veldrix().exit_status, 0);
  const fs::path text = board.root() / "input.txt";
  write_file(text, "from standard input\n");

  const ProgramResult piped = board.run_in_door(
      VELDRIX_BASE_BINARY, {"post", "5", "--from", "Cron", "--to", "All", "--subject", "Piped"}, text);
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(piped.out, "2\n");
  EXPECT_EQ(piped.err, "");

  // From no door folder: the host's folder named instead of VELDRIX.CFG, which alone
  // knows the code line, so --closing adds block A alone.
  const TempDir elsewhere;
  const ProgramResult named = board.run_in(
      elsewhere.path(), VELDRIX_BASE_BINARY,
      {"post", "5", "--host", board.host_folder().string(), "--closing", "--from", "Cron", "--to",
       "All", "--subject", "Named", text.string()});
  EXPECT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(named.out, "3\n");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  const BaseContents base = read_base(board.messages(), 5);
  EXPECT_EQ(base.problems, std::vector<std::string>{});
  ASSERT_EQ(base.messages.size(), 3u);
  EXPECT_EQ(base.messages[1].subject, "Piped");
  EXPECT_EQ(base.messages[1].text, "from standard input\x01");
  EXPECT_EQ(base.messages[2].subject, "Named");
  EXPECT_TRUE(base.messages[2].text.starts_with("from standard input\x01 ---\x01"));
  EXPECT_TRUE(base.messages[2].text.ends_with("\x01")) << "block A, no block B";
  EXPECT_EQ(base.messages[2].text.find("WOOF"), std::string::npos);
}

TEST_F(Post, ReadGivesBackTheTextAsPosted) {
  const TinyBoard board;
  const std::string text =
      "\xE2\x95\x94\xE2\x95\x90 Tonight \xE2\x95\x90\xE2\x95\x97\n"  // box drawing
      "Caf\xC3\xA9, na\xC3\xAFve, \xC3\x9F, \xC2\xA3 5, 20\xC2\xB0, \xCF\x80 \xCE\xA3 \xE2\x88\x9E\n"
      "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 the end\n";
  ASSERT_EQ(post(board, text, {}).exit_status, 0);
  const ProgramResult read = board.base({"read", "5", "1"});
  EXPECT_EQ(read.exit_status, 0) << read.err;
  const std::size_t text_start = read.out.find("\n\n");
  ASSERT_NE(text_start, std::string::npos) << read.out;
  EXPECT_EQ(read.out.substr(text_start + 2), text);
}

TEST_F(Post, RefusesWhatItCannotPostWithOneLineBeforeTouchingTheBoard) {
  const TinyBoard board;
  const TempDir elsewhere;  // no door folder, and no board either
  const std::string text = (elsewhere / "notice.txt").string();
  write_file(text, "a notice\n");
  const std::vector<std::string> fields{"--from", "Mark", "--to", "All", "--subject", "Notice"};
  const auto with_fields = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 2, fields.begin(), fields.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    bool in_door;
    int status;
    const char* says;
  } cases[] = {
      {{"post", "5", "--to", "All", "--subject", "Notice", "-"}, true, 2,
       "post needs --from, --to and --subject"},
      {{"post", "5", "--from"}, true, 2, "--from needs a value"},
      {with_fields({"post", "x"}), true, 2, "the conference is a number"},
      {with_fields({"post", "5", "--dir", "."}), true, 2, "post takes --host"},
      {{"list", "5", "--cut"}, true, 2, "--cut goes with post only"},
      {with_fields({"post", "5", "--host"}), true, 2, "--host needs a folder"},
      {with_fields({"post", "5", text}), false, 2, "cannot find VELDRIX.CFG here"},
      {with_fields({"post", "5", "--host", elsewhere.path().string(), text}), false, 2,
       "no SFNODE.DAT in"},
      {with_fields({"post", "5", "no-such-file"}), true, 1, "cannot read no-such-file: "},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const auto before = tree_snapshot(board.root().path());
    const ProgramResult result = c.in_door ? board.base(c.args)
                                           : board.run_in(elsewhere.path(), VELDRIX_BASE_BINARY, c.args);
    EXPECT_EQ(result.exit_status, c.status) << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err.rfind("veldrix-base: ", 0), 0u) << label << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << label << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label << result.err;
    EXPECT_EQ(tree_snapshot(board.root().path()), before) << label;
  }
}

// A run holds its door folder's lock throughout and the base's while it posts: a
// notice posted from that door waits for the first, one from elsewhere for the second
// only, and each goes after the messages of the run that held the lock.
TEST_F(Post, WaitsForTheLocksOfARunInProgress) {
  const struct {
    const char* paused_at;  // the run's operation and file
    const char* file;
    bool base_locked;
  } cases[] = {{"open", "VELDRIX.CFG", false}, {"write", "SFMSG05.DAT", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the run paused at ") + c.paused_at + " " + c.file);
    const TinyBoard board;
    board.queue(1, {"Sysop", "First", "one\n"});
    board.queue(2, {"Sysop", "Second", "two\n"});
    const TempDir capture;
    const TempDir elsewhere;
    write_file(elsewhere / "notice.txt", "a notice\n");
    const std::vector<std::string> fields{"--from", "Cron", "--to", "All", "--subject", "Notice",
                                          (elsewhere / "notice.txt").string()};
    std::vector<std::string> from_door{"post", "5"};
    from_door.insert(from_door.end(), fields.begin(), fields.end());
    std::vector<std::string> from_elsewhere{"post", "5", "--host", board.host_folder().string()};
    from_elsewhere.insert(from_elsewhere.end(), fields.begin(), fields.end());

    const RunningProgram run =
        board.start_in_door(VELDRIX_FAULT_RUNNER, {"pause", c.paused_at, c.file, "1"}, capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    const RunningProgram in_door = board.start_in_door(VELDRIX_BASE_BINARY, from_door, capture);
    const RunningProgram named =
        board.start_in(elsewhere.path(), VELDRIX_BASE_BINARY, from_elsewhere, capture);
    std::optional<ProgramResult> named_result;
    if (c.base_locked) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(still_running(named)) << "it waits for the base's lock";
    } else {
      named_result = wait_program(named);  // the base is free: it posts at once
      EXPECT_EQ(named_result->out, "1\n");
    }
    EXPECT_TRUE(still_running(in_door)) << "it waits for the door folder's lock";
    EXPECT_TRUE(fs::exists(board.door() / "PAUSED")) << "the run was held all along";
    fs::remove(board.door() / "PAUSED");

    const ProgramResult ran = wait_program(run);
    const ProgramResult door_result = wait_program(in_door);
    if (!named_result) named_result = wait_program(named);
    const ProgramResult& named_posted = *named_result;
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    std::vector<std::string> numbers;
    for (const ProgramResult* posted : {&door_result, &named_posted}) {
      EXPECT_EQ(posted->exit_status, 0) << posted->err;
      EXPECT_EQ(posted->err, "");
      numbers.push_back(posted->out);
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (c.base_locked ? std::vector<std::string>{"3\n", "4\n"}
                                      : std::vector<std::string>{"1\n", "4\n"}));
    const BaseContents base = read_base(board.messages(), 5);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), 4u);
    const std::vector<std::string> subjects =
        c.base_locked ? std::vector<std::string>{"First", "Second", "Notice", "Notice"}
                      : std::vector<std::string>{"Notice", "First", "Second", "Notice"};
    for (std::size_t i = 0; i < subjects.size(); ++i) EXPECT_EQ(base.messages[i].subject, subjects[i]);
  }
}

// A post takes the base's lock as a run does, and so recovers first: an interrupted
// run's own bytes are cut back, or its removals finished, before the notice goes in.
TEST_F(Post, FinishesAnInterruptedRunFirst) {
  const struct {
    const char* killed_at;  // the operation and file, the first of them
    const char* file;
    const char* says;
    const char* number;
    int queued_after;
  } cases[] = {
      {"sync", "SFMSG05.IDX", "recovered: an interrupted run had posted nothing; cut its own bytes "
                              "back from the base", "1\n", 3},
      {"remove", "SDMSG.1", "recovered: an interrupted run had posted its messages; removed what "
                            "was left of its queue", "4\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("killed at ") + c.killed_at + " " + c.file);
    const CrashBoard board;
    ASSERT_EQ(board.fault_runner({"kill-at", c.killed_at, c.file, "1"}).exit_status, kKilled);
    const std::optional<std::uint8_t> state = board.intent_state();
    ASSERT_TRUE(state && *state != 0) << "a record left to act on";

    const ProgramResult posted = post(board, "after the crash\n", {});
    EXPECT_EQ(posted.exit_status, 0) << posted.err;
    EXPECT_EQ(posted.err, std::string("veldrix-base: ") + c.says + "\n");
    EXPECT_EQ(posted.out, c.number);
    EXPECT_EQ(board.queued_files(), c.queued_after);

    EXPECT_EQ(board.veldrix().exit_status, 0) << "the next run posts what is left";
    const BaseContents base = read_base(board.messages(), 5);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    EXPECT_EQ(base.messages.size(), 4u);
    EXPECT_EQ(board.queued_files(), 0);
  }
}

}  // namespace
}  // namespace veldrix::testing

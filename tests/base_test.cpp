// veldrix-base: the check on damaged copies of a sound base, and list, read and check
// run as the sysop runs them, on bases the built veldrix wrote; its command line in
// base_command_line_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "base/base_check.h"
#include "board.h"
#include "msgbase/records.h"
#include "test_support.h"
#include "three_messages.h"

namespace veldrix {
namespace {

// "MM-DD-YYYY HH:MM": digits where the stamp has digits, its punctuation elsewhere.
bool looks_like_date_stamp(const std::string& text) {
  const std::string shape = "00-00-0000 00:00";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

using base::BaseFileKind;
using base::Problem;
using testing::Bytes;
using testing::TinyBoard;
using testing::read_file;
using testing::write_file;
using testing::queue_three_messages;

struct BaseFiles {
  Bytes ptr, idx, dat;
  std::vector<Problem> check() const { return base::check_base(ptr, idx, dat); }
};

class CheckOnDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_three_messages(board_);
    ASSERT_EQ(board_.veldrix().exit_status, 0);
    sound_ = {read_file(board_.base_file("PTR")), read_file(board_.base_file("IDX")),
              read_file(board_.base_file("DAT"))};
    ASSERT_EQ(sound_.ptr.size(), 3u * 256);
    ASSERT_EQ(sound_.idx.size(), 3u * 16);
    ASSERT_EQ(sound_.dat.size(), 13u * 128);
  }

  TinyBoard board_;
  BaseFiles sound_;
};

TEST_F(CheckOnDamage, FindsNothingInASoundBase) { EXPECT_TRUE(sound_.check().empty()); }

TEST_F(CheckOnDamage, NamesFileMessageAndOffsetOfEachKindOfDamage) {
  struct Case {
    const char* label;
    std::function<void(BaseFiles&)> damage;
    BaseFileKind file;
    std::uint64_t message;
    std::uint64_t offset;
    const char* says;
    std::size_t problems;
  };
  const Case cases[] = {
      {"short .PTR", [](BaseFiles& f) { f.ptr.resize(f.ptr.size() - 10); },
       BaseFileKind::ptr, 3, 512, "partial header of 246 bytes", 2},
      {"missing index record", [](BaseFiles& f) { f.idx.resize(32); },
       BaseFileKind::idx, 3, 32, "holds 2 index records for 3 headers", 1},
      {"partial .DAT block", [](BaseFiles& f) { f.dat.pop_back(); },
       BaseFileKind::dat, 0, 12 * 128, "partial block of 127 bytes", 1},
      {"wrong header number", [](BaseFiles& f) { f.ptr[256 + 166] = 7; },
       BaseFileKind::ptr, 2, 256 + 166, "message number is 7, not 2", 1},
      {"wrong index number", [](BaseFiles& f) { f.idx[32 + 12] = 9; },
       BaseFileKind::idx, 3, 32 + 12, "message_number_2 is 9, not 3", 1},
      {"wrong hash", [](BaseFiles& f) { f.idx[16 + 4] ^= 0x01; },
       BaseFileKind::idx, 2, 16 + 4, "to_hash", 1},
      {"to_name_2 differs", [](BaseFiles& f) { f.ptr[80 + 1] ^= 0x20; },
       BaseFileKind::ptr, 1, 80, "to_name_2 differs from to_name", 1},
      {"oversize counted length byte", [](BaseFiles& f) { f.ptr[18] = 31; },
       BaseFileKind::ptr, 1, 18, "from_name length byte 31 is above its room of 30", 2},
      {"blocks past the end", [](BaseFiles& f) { f.dat.resize(11 * 128); },
       BaseFileKind::ptr, 3, 512 + 160, "blocks 9 to 11 run past the end", 1},
      {"overlapping blocks", [](BaseFiles& f) { f.ptr[512 + 160] = 6; },
       BaseFileKind::ptr, 3, 512 + 160, "first block 6 lies within the previous message's", 1},
      {"oversize block length byte", [](BaseFiles& f) { f.dat[5 * 128] = 200; },
       BaseFileKind::dat, 2, 5 * 128, "block 5 has length byte 200, above 127", 1},
  };
  for (const Case& c : cases) {
    BaseFiles damaged = sound_;
    c.damage(damaged);
    const std::vector<Problem> problems = damaged.check();
    ASSERT_EQ(problems.size(), c.problems) << c.label;
    const Problem& first = problems.front();
    EXPECT_EQ(first.file, c.file) << c.label;
    EXPECT_EQ(first.message, c.message) << c.label;
    EXPECT_EQ(first.offset, c.offset) << c.label;
    EXPECT_NE(first.what.find(c.says), std::string::npos) << c.label << ": " << first.what;
  }
}

// Cut off anywhere, every file is damage, but for the last message's zero block, which
// the host does not need.
TEST_F(CheckOnDamage, FindsEveryTruncation) {
  for (std::size_t size = 0; size < sound_.ptr.size(); ++size) {
    BaseFiles cut = sound_;
    cut.ptr.resize(size);
    EXPECT_FALSE(cut.check().empty()) << ".PTR of " << size;
  }
  for (std::size_t size = 0; size < sound_.idx.size(); ++size) {
    BaseFiles cut = sound_;
    cut.idx.resize(size);
    EXPECT_FALSE(cut.check().empty()) << ".IDX of " << size;
  }
  for (std::size_t size = 0; size < sound_.dat.size(); ++size) {
    BaseFiles cut = sound_;
    cut.dat.resize(size);
    EXPECT_EQ(cut.check().empty(), size == 12 * 128) << ".DAT of " << size;
  }
}

TEST_F(CheckOnDamage, StopsAfterItsLimitOnAWreckedBase) {
  BaseFiles wrecked = sound_;
  wrecked.dat.assign(70000 * 128, 0xFF);  // every length byte oversize
  for (std::size_t k = 0; k < 3; ++k) {
    wrecked.ptr[256 * k + 160] = 0;  // each message claims blocks 0 to 65535
    wrecked.ptr[256 * k + 161] = 0;
    wrecked.ptr[256 * k + 162] = 0xFF;
    wrecked.ptr[256 * k + 163] = 0xFF;
  }
  EXPECT_EQ(wrecked.check().size(), base::kMaxProblems + 1);
}

TEST(BaseTool, CheckPassesEveryBaseVeldrixWrites) {
  TinyBoard board(/*delete_after_posting=*/true);
  const std::string sound3 = "conference 5: 3 messages, sound\n";
  queue_three_messages(board);
  const testing::ProgramResult posted = board.veldrix();
  ASSERT_EQ(posted.exit_status, 0) << posted.err;
  EXPECT_EQ(posted.err, "");
  const testing::ProgramResult in_door = board.base({"check", "5"});
  EXPECT_EQ(in_door.exit_status, 0) << in_door.err;
  EXPECT_EQ(in_door.out, sound3);
  EXPECT_EQ(in_door.err, "");

  // A second run appends to the base: the longest text, an empty one, no text at all.
  board.queue(1, {"All", "Long", std::string(2000, 'y')});
  board.queue(2, {"All", "Empty", ""});
  testing::write_file(board.door() / "SDMSG.3", "1\r\nAll\r\n");
  ASSERT_EQ(board.veldrix().exit_status, 0);
  const testing::ProgramResult by_folder = testing::run_program(
      VELDRIX_BASE_BINARY, {"--dir", board.messages().string(), "check", "5"}, "/");
  EXPECT_EQ(by_folder.exit_status, 0) << by_folder.out << by_folder.err;
  EXPECT_EQ(by_folder.out, "conference 5: 6 messages, sound\n");
}

TEST(BaseTool, CheckReportsDamageWithTheFilesPath) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  Bytes ptr = read_file(board.base_file("PTR"));
  ptr[256 + 166] = 7;
  write_file(board.base_file("PTR"), ptr);
  const testing::ProgramResult result = board.base({"check", "5"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, board.base_file("PTR").string() +
                            ": message 2: offset 422: message number is 7, not 2\n"
                            "conference 5: 3 messages, damaged\n");
}

TEST(BaseTool, ReadShowsTheTextInUtf8WithLineEnds) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);

  const testing::ProgramResult shown = board.base({"read", "5", "1"});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find("To:         All\nSubject:    Hello\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\n\nCaf\u00e9 and K\u00f6ln\nline two\n ---\n"), std::string::npos)
      << shown.out;
  const testing::ProgramResult names = board.base({"read", "5", "2"});
  EXPECT_NE(names.out.find("To:         J\u00f6rg Bauer\nSubject:    Gr\u00fc\u00dfe\n"),
            std::string::npos) << names.out;

  const testing::ProgramResult raw = board.base({"read", "5", "1", "--raw"});
  EXPECT_EQ(raw.exit_status, 0);
  EXPECT_EQ(raw.out.rfind("Caf\x82 and K\x94ln\x01line two\x01 ---\x01", 0), 0u) << raw.out;
}

TEST(BaseTool, ReadShowsAMessageCutShortAsFarAsItGoes) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  std::filesystem::resize_file(board.base_file("DAT"), 10 * 128);  // message 3: block 9 only

  const testing::ProgramResult result = board.base({"read", "5", "3"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.out.find("\n\nshort\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("---"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("run past the end of"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(BaseTool, ListJsonHasEveryHeaderAndIndexField) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);

  const testing::ProgramResult result = board.base({"list", "5", "--json"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<nlohmann::json> messages;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) messages.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(messages.size(), 3u);

  const std::set<std::string> fields{
      "number", "date_time", "from_name", "to_name", "to_name_2", "subject", "message_flags",
      "first_block", "block_count", "conference", "message_number", "conference_short_name",
      "from_hash", "to_hash", "index_message_number", "index_message_number_2"};
  const struct {
    const char* to;
    const char* to_cp437;
    const char* subject;
    unsigned first_block, block_count;
  } expected[] = {{"All", "All", "Hello", 0, 3},
                  {"J\u00f6rg Bauer", "J\x94rg Bauer", "Gr\u00fc\u00dfe", 4, 4},
                  {"Sysop", "Sysop", "Short", 9, 3}};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const nlohmann::json& m = messages[i];
    std::set<std::string> keys;
    for (const auto& item : m.items()) keys.insert(item.key());
    EXPECT_EQ(keys, fields);
    const unsigned number = static_cast<unsigned>(i + 1);
    EXPECT_EQ(m["number"], number);
    EXPECT_EQ(m["message_number"], number);
    EXPECT_EQ(m["index_message_number"], number);
    EXPECT_EQ(m["index_message_number_2"], number);
    EXPECT_TRUE(looks_like_date_stamp(m["date_time"].get<std::string>())) << m["date_time"];
    EXPECT_EQ(m["from_name"], "Mark Sysop");
    EXPECT_EQ(m["to_name"], expected[i].to);
    EXPECT_EQ(m["to_name_2"], expected[i].to);
    EXPECT_EQ(m["subject"], expected[i].subject);
    EXPECT_EQ(m["message_flags"], nlohmann::json::array({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m["first_block"], expected[i].first_block);
    EXPECT_EQ(m["block_count"], expected[i].block_count);
    EXPECT_EQ(m["conference"], 5);
    EXPECT_EQ(m["conference_short_name"], "GENERAL ");
    EXPECT_EQ(m["from_hash"], msgbase::name_hash("Mark Sysop"));
    EXPECT_EQ(m["to_hash"], msgbase::name_hash(expected[i].to_cp437));
  }
}

// Code points, so that a column lines up on the screen whatever UTF-8 takes.
std::size_t column_of(const std::string& line, const std::string& text) {
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return at;
  return static_cast<std::size_t>(std::count_if(line.begin(), line.begin() + static_cast<long>(at),
                                                [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(BaseTool, ListAlignsOneRowPerMessage) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);

  const testing::ProgramResult result = board.base({"list", "5"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::vector<std::string> rows;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << result.out;
  const std::size_t subject = column_of(rows[0], "SUBJECT");
  EXPECT_EQ(column_of(rows[1], "Hello"), subject) << result.out;
  EXPECT_EQ(column_of(rows[2], "Gr\u00fc\u00dfe"), subject) << result.out;
  EXPECT_EQ(column_of(rows[3], "Short"), subject) << result.out;
  EXPECT_NE(rows[2].find("J\u00f6rg Bauer"), std::string::npos);
  EXPECT_TRUE(rows[2].ends_with("     4     1  GENERAL ")) << rows[2];
}

// A damaged subject holding a line feed, a zero and an escape must not break the row
// or the header line, nor reach the terminal as it is.
TEST(BaseTool, ShowsControlBytesInAHeaderFieldAsPictures) {
  TinyBoard board;
  queue_three_messages(board);
  ASSERT_EQ(board.veldrix().exit_status, 0);
  Bytes ptr = read_file(board.base_file("PTR"));
  const std::string subject("a\nb\0c\x1b", 6);
  ptr[256 + 111] = static_cast<std::uint8_t>(subject.size());
  std::copy(subject.begin(), subject.end(), ptr.begin() + 256 + 112);
  write_file(board.base_file("PTR"), ptr);
  const std::string shown = "a\u240Ab\u2400c\u241B";

  const testing::ProgramResult list = board.base({"list", "5"});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 4) << list.out;
  EXPECT_NE(list.out.find("  " + shown + "  "), std::string::npos) << list.out;
  const testing::ProgramResult read = board.base({"read", "5", "2"});
  EXPECT_NE(read.out.find("\nSubject:    " + shown + "\nConference:"), std::string::npos)
      << read.out;
}

// A text holding an escape sequence, a bell, a zero, a tab and a stray line feed and
// carriage return, as a hostile or damaged base may: only the line-break byte ends a
// line, and no other control byte reaches the terminal, unless --raw asks for the bytes.
TEST(BaseTool, ReadShowsControlBytesOfTheTextAsPicturesUnlessRaw) {
  TinyBoard board;
  constexpr char kStored[] = "\x1b[2J\x07" "a\0b\x01" "c\td\ne\rf\x7f\x01";
  const std::string text(kStored, sizeof kStored - 1);
  board.queue(1, {"All", "Colours", std::string(text.size() - 1, 'x') + "\n"});
  ASSERT_EQ(board.veldrix().exit_status, 0);
  Bytes dat = read_file(board.base_file("DAT"));
  ASSERT_EQ(dat[0], text.size());
  std::copy(text.begin(), text.end(), dat.begin() + 1);  // the first block's text, replaced
  write_file(board.base_file("DAT"), dat);

  const testing::ProgramResult shown = board.base({"read", "5", "1"});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find("\n\n\u241B[2J\u2407a\u2400b\nc\u2409d\u240Ae\u240Df\u2421\n"),
            std::string::npos) << shown.out;
  for (const char control : {'\x1b', '\x07', '\0', '\t', '\r', '\x7f', '\x01'}) {
    EXPECT_EQ(shown.out.find(control), std::string::npos) << int{control};
  }
  const testing::ProgramResult raw = board.base({"read", "5", "1", "--raw"});
  EXPECT_EQ(raw.exit_status, 0) << raw.err;
  EXPECT_TRUE(raw.out.starts_with(text)) << raw.out;
}

}  // namespace
}  // namespace veldrix

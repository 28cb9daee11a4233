#include "intake/message_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace veldrix::intake {
namespace {

// A message file's six head lines: addressee on line 2, subject on line 5.
std::string head(const std::string& to, const std::string& subject,
                 const std::string& end = "\n") {
  return "L1" + end + to + end + "line three" + end + "line 4" + end + subject + end + "L6" + end;
}

// `length` characters running through the alphabet, so that any shift shows.
std::string letters(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

std::string block_text(const TextBlock& block) {
  return std::string(block.begin() + 1, block.begin() + 1 + block[0]);
}

bool zero_past_length(const TextBlock& block) {
  return std::all_of(block.begin() + 1 + block[0], block.end(), [](auto b) { return b == 0; });
}

class MessageReaderTest : public ::testing::Test {
 protected:
  MessageReaderTest() { settings_.from_name = "Door Keeper"; }

  const OutgoingMessage& read(std::string_view file_text) {
    dosfs::DosTextReader file(file_text);
    read_message_file(file, settings_, message_);
    return message_;
  }

  RunSettings settings_;
  OutgoingMessage message_;
};

TEST_F(MessageReaderTest, CutsTheHeadAndTextIntoBlocks) {
  const std::string hi = head("Sysop", "Hello") + "Hi\n";
  struct Case {
    const char* name;
    std::string file;
    std::string to_name;
    std::string subject;
    std::vector<std::string> text_blocks;  // line breaks as 0x01
  };
  const Case cases[] = {
      {"two-character line", hi, "Sysop", "Hello", {"Hi\x01"}},
      {"CRLF file", head("Sysop", "Hello", "\r\n") + "a\r\nb\r\n", "Sysop", "Hello",
       {"a\x01" "b\x01"}},
      {"127 characters: one full block", head("A", "S") + letters(127), "A", "S",
       {letters(127)}},
      {"128 characters: 127 and 1", head("A", "S") + letters(128), "A", "S",
       {letters(127), letters(128).substr(127)}},
      {"line ends run on across blocks", head("A", "S") + letters(126) + "\nxy", "A", "S",
       {letters(126) + "\x01", "xy"}},
      {"byte 26 ends the text", head("A", "S") + "ab\x1A" "cd\n", "A", "S", {"ab"}},
      {"only the six head lines", head("A", "S"), "A", "S", {}},
      {"only two head lines", "L1\nSysop", "Sysop", "", {}},
      {"empty file", "", "", "", {}},
      {"addressee of 35 cut to 28, later lines in place",
       head(letters(35), "Hello") + "Hi\n", letters(28), "Hello", {"Hi\x01"}},
      {"addressee of 28", head(letters(28), "Hello"), letters(28), "Hello", {}},
      {"subject of 39 cut to 38, line 6 not in the text",
       head("A", letters(39)) + "Hi\n", "A", letters(38), {"Hi\x01"}},
      {"subject of 38", head("A", letters(38)) + "Hi\n", "A", letters(38), {"Hi\x01"}},
  };
  for (const bool bonus : {false, true}) {
    settings_.bonus = bonus;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bonus ? ", with bonus" : ""));
      const OutgoingMessage& message = read(c.file);
      EXPECT_EQ(message.to_name, c.to_name);
      EXPECT_EQ(message.subject, c.subject);
      EXPECT_EQ(message.from_name, "Door Keeper");
      ASSERT_EQ(message.block_count, c.text_blocks.size() + (bonus ? 2 : 1));
      for (std::size_t i = 0; i < c.text_blocks.size(); ++i) {
        SCOPED_TRACE("text block " + std::to_string(i));
        EXPECT_EQ(block_text(message.blocks[i]), c.text_blocks[i]);
        EXPECT_TRUE(zero_past_length(message.blocks[i]));
      }
      EXPECT_EQ(block_text(message.blocks[c.text_blocks.size()]).substr(0, 5), " ---\x01")
          << "block A follows the text";
    }
  }
}

TEST_F(MessageReaderTest, ReadsTenBlocksAndNotOneCharacterMore) {
  const std::string text = letters(2000);
  const std::string file_text = head("A", "S") + text;
  for (const bool bonus : {false, true}) {
    SCOPED_TRACE(bonus ? "with bonus" : "without bonus");
    settings_.bonus = bonus;
    dosfs::DosTextReader file(file_text);
    read_message_file(file, settings_, message_);

    ASSERT_EQ(message_.block_count, bonus ? 12u : 11u);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(block_text(message_.blocks[i]), text.substr(127 * i, 127)) << "block " << i;
    }
    EXPECT_EQ(file.get(), text[1270]) << "the reader took characters beyond the tenth block";
  }
}

TEST_F(MessageReaderTest, ClosingBlocksHoldTheRuleTheNoticeAndTheBonusLines) {
  settings_.bonus = true;
  const OutgoingMessage& message = read(head("A", "S"));
  ASSERT_EQ(message.block_count, 2u);

  const std::string block_a = block_text(message.blocks[0]);
  ASSERT_GE(block_a.size(), 6u);
  EXPECT_EQ(block_a.substr(0, 5), " ---\x01");
  EXPECT_EQ(block_a.back(), '\x01');
  const std::string notice = block_a.substr(5, block_a.size() - 6);
  EXPECT_LE(notice.size(), 121u);
  EXPECT_EQ(notice.find('\x01'), std::string::npos) << "the notice is one line";
  EXPECT_NE(notice.find("555"), notice.rfind("555")) << "two boards' numbers: " << notice;
  EXPECT_TRUE(zero_past_length(message.blocks[0]));

  EXPECT_EQ(block_text(message.blocks[1]),
            "\x01" "For our four-legged friends: WOOF! WOOF! AARRRR! Grrr! RuFF! <snif snif>"
            "\x01" " <Whine> OOOoooOoooOooo!" "\x01");
  EXPECT_EQ(message.blocks[1][0], 99);
  EXPECT_TRUE(zero_past_length(message.blocks[1]));
}

TEST_F(MessageReaderTest, AReusedMessageIsRebuiltFromZero) {
  read(head(letters(28), letters(38)) + letters(2000));
  const OutgoingMessage& message = read(head("B", "T") + "Hi\n");
  EXPECT_EQ(message.to_name, "B");
  EXPECT_EQ(message.subject, "T");
  ASSERT_EQ(message.block_count, 2u);
  for (std::size_t i = 0; i < kMaxBlocks; ++i) {
    EXPECT_TRUE(zero_past_length(message.blocks[i])) << "block " << i;
  }
  for (std::size_t i = message.block_count; i < kMaxBlocks; ++i) {
    EXPECT_EQ(message.blocks[i][0], 0) << "block " << i;
  }
}

}  // namespace
}  // namespace veldrix::intake

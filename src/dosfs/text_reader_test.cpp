#include "dosfs/text_reader.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

using namespace std::string_literals;

// Everything `get` hands out until the end.
std::string read_all(DosTextReader& reader) {
  std::string text;
  for (int c = reader.get(); c != DosTextReader::kEnd; c = reader.get()) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

TEST(DosTextReader, DropsCarriageReturnsAndEndsAtByte26) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
  };
  const Case cases[] = {
      {"CRLF pairs", "a\r\nb\r\n", "a\nb\n"},
      {"lone and doubled CRs", "\ra\rb\r\r\nc\r", "ab\nc"},
      {"byte 26 mid-text", "ab\x1A" "cd\n", "ab"},
      {"byte 26 first", "\x1A" "abc", ""},
      {"zero bytes and high bytes pass", "a\0\xE9\xFF"s, "a\0\xE9\xFF"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosTextReader reader(c.file);
    EXPECT_EQ(read_all(reader), c.text);
    EXPECT_EQ(reader.get(), DosTextReader::kEnd) << "the end stays the end";
  }
}

TEST(DosTextReader, GetReturnsBytesAsUnsigned) {
  DosTextReader reader("\xE9");
  EXPECT_EQ(reader.get(), 0xE9);
}

TEST(DosTextReader, ReadLineKeepsItsLimitAndSkipsTheRestOfTheLine) {
  DosTextReader reader("abcdef\n\nXYZ\r\nlast");
  struct Step {
    std::size_t keep;
    std::string text;
    bool present;
  };
  const Step steps[] = {
      {3, "abc", true},   // the rest "def" is read past, not taken as the next line
      {10, "", true},     // a line holding only its line end
      {10, "XYZ", true},
      {2, "la", true},    // a last line without a line end
      {10, "", false},    // past the end
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    const TextLine line = reader.read_line(step.keep);
    EXPECT_EQ(line.text, step.text);
    EXPECT_EQ(line.present, step.present);
  }
}

// Up to the bound a line is read whole, as ever; one byte more (a carriage return
// too, so that a line of nothing else cannot slip past) and the text ends there.
TEST(DosTextReader, ReadLineStopsAtALineLongerThanItsBound) {
  const std::size_t bound = DosTextReader::kMaxLineBytes;
  const std::string full(bound, 'x');
  struct Case {
    const char* name;
    std::string line;  // the second line, its line feed included
    bool refused;
  };
  const Case cases[] = {
      {"at the bound", full + "\n", false},
      {"at the bound, CR LF", full.substr(1) + "\r\n", false},
      {"at the bound, then byte 26", full + "\x1A", false},
      {"one byte over", full + "x\n", true},
      {"one carriage return over", full + "\r\n", true},
      {"carriage returns alone", std::string(bound + 1, '\r') + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "L1\n" + c.line + "L3\n";
    DosTextReader reader(file);
    EXPECT_EQ(reader.read_line(10).text, "L1");
    const TextLine line = reader.read_line(3);
    EXPECT_EQ(line.text, c.line[0] == 'x' ? "xxx" : "");
    EXPECT_EQ(reader.read_error(), c.refused ? kLineTooLong : 0);
    const bool ended_by_26 = c.line.back() == '\x1A';
    EXPECT_EQ(reader.read_line(10).text, c.refused || ended_by_26 ? "" : "L3");
    EXPECT_EQ(reader.get(), DosTextReader::kEnd);
  }
}

// The point of the bound: a line of megabytes (or gigabytes) costs no more reads than
// the bound's worth.
TEST(DosTextReader, ReadsNoFurtherIntoAnOverlongLineOfAFile) {
  const testing::TempDir dir;
  const std::string line(std::size_t{8} << 20, '\0');
  testing::write_file(dir / "SDMSG.1", "1\r\n" + line + "\r\nSubject\r\n");
  int reads = 0;
  set_fault_hook([&](FileOperation operation, const std::string&) {
    reads += operation == FileOperation::read ? 1 : 0;
    return 0;
  });
  DosTextReader reader;
  ASSERT_EQ(reader.open((dir / "SDMSG.1").string()), 0);
  EXPECT_EQ(reader.read_line(10).text, "1");
  EXPECT_EQ(reader.read_line(28).text, std::string(28, '\0'));
  EXPECT_EQ(reader.read_error(), kLineTooLong);
  EXPECT_EQ(reader.read_line(38).text, "") << "nothing after the overlong line is read";
  set_fault_hook({});
  EXPECT_LE(reads, static_cast<int>(DosTextReader::kMaxLineBytes / 4096 + 2));
  EXPECT_EQ(error_text(kLineTooLong), "a line is longer than 64 KiB: not a text file");
}

TEST(DosTextReader, ReadsAFileAcrossItsBuffer) {
  const testing::TempDir dir;
  std::string file, text;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "line " + std::to_string(i);
    file += line + "\r\n";
    text += line + "\n";
  }
  testing::write_file(dir / "SDMSG.1", file + "\x1A" + "after the end\n");

  DosTextReader reader;
  ASSERT_EQ(reader.open((dir / "SDMSG.1").string()), 0);
  EXPECT_EQ(read_all(reader), text);
  EXPECT_EQ(reader.open((dir / "SDMSG.2").string()), ENOENT);
  EXPECT_EQ(reader.get(), DosTextReader::kEnd);
}

// read_text hands out what get() would, in spans of any length: across the buffer's
// edge, with carriage returns on both sides of it, and up to a byte 26 in a later fill.
TEST(DosTextReader, ReadTextGivesWhatGetGivesInSpansOfAnyLength) {
  const testing::TempDir dir;
  std::string file = "head\r\n";
  while (file.size() < 4096 - 1) file += "x\r\n\ry";
  file.resize(4096 - 1);
  file += "\r\r\nafter the edge\r\n" + std::string(5000, 'z') + "\r\x1A" + "never read";
  testing::write_file(dir / "SDMSG.1", file);
  DosTextReader by_character;
  ASSERT_EQ(by_character.open((dir / "SDMSG.1").string()), 0);
  const std::string expected = read_all(by_character);
  ASSERT_EQ(expected.find('\r'), std::string::npos);
  ASSERT_EQ(expected.substr(expected.size() - 3), "zzz");

  for (const std::size_t span : {std::size_t{1}, std::size_t{2}, std::size_t{127}, std::size_t{4096},
                                 std::size_t{20000}}) {
    SCOPED_TRACE("spans of " + std::to_string(span));
    DosTextReader reader;
    ASSERT_EQ(reader.open((dir / "SDMSG.1").string()), 0);
    std::string text;
    std::vector<std::uint8_t> into(span);
    for (;;) {
      const std::size_t got = reader.read_text(into);
      text.append(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(got));
      if (got < span) break;
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(reader.read_text(into), 0u) << "the end stays the end";
    EXPECT_EQ(reader.get(), DosTextReader::kEnd);
  }
}

}  // namespace
}  // namespace veldrix::dosfs

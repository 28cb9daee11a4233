#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrix::config {
namespace {

RunSettings settings_from(std::string_view file_text) {
  dosfs::DosTextReader file(file_text);
  RunSettings settings;
  read_settings_lines(file, settings);
  return settings;
}

// A whole settings file, each line ended by `end`.
std::string settings_file(const std::string& name, const std::string& code,
                          const std::string& host, const std::string& conference,
                          const std::string& delete_option, const std::string& end = "\n") {
  return name + end + "free line" + end + code + end + host + end + conference + end +
         delete_option + end;
}

TEST(SettingsLines, EachLineIsReadWholeAndNoLineMovesDown) {
  const std::string n78(78, 'N'), n79(79, 'N'), n200(200, 'N');
  struct Case {
    const char* name;
    std::string file;
    std::string from_name;
    bool bonus;
    std::string host_directory;
    std::int16_t conference;
    bool delete_after_reading;
  };
  const Case cases[] = {
      {"ordinary file", settings_file("Sysop Sam", "WALNUTS", "C:\\BBS", "5", "y"),
       "Sysop Sam", true, "C:\\BBS\\", 5, true},
      {"CRLF line ends", settings_file("Sysop Sam", "WALNUTS", "C:\\BBS", "5", "y", "\r\n"),
       "Sysop Sam", true, "C:\\BBS\\", 5, true},
      {"host ending in a backslash", settings_file("S", "", "C:\\BBS\\", "5", "n"),
       "S", false, "C:\\BBS\\\\", 5, false},
      {"host as the last line, without a line end", "S\nfree\ncode\nC:\\BBS",
       "S", false, "C:\\BBS\\", 0, false},
      {"host line holding only a line end", settings_file("S", "", "", "5", "n"),
       "S", false, "\\", 5, false},
      {"no line 4", "S\nfree\ncode\n", "S", false, "\\SF\\", 0, false},
      {"empty file", "", "", false, "\\SF\\", 0, false},
      {"name as the only line, without a line end", "Sysop", "Sysop", false, "\\SF\\", 0, false},
      {"name of 78", settings_file(n78, "WALNUTS", "C:\\BBS", "5", "y"),
       n78, true, "C:\\BBS\\", 5, true},
      {"name of 79", settings_file(n79, "WALNUTS", "C:\\BBS", "5", "y"),
       n78, true, "C:\\BBS\\", 5, true},
      {"name of 200", settings_file(n200, "WALNUTS", "C:\\BBS", "5", "y"),
       n78, true, "C:\\BBS\\", 5, true},
      {"host of 100", settings_file("S", "", std::string(100, 'H'), "5", "y"),
       "S", false, std::string(78, 'H') + "\\", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunSettings settings = settings_from(c.file);
    EXPECT_EQ(settings.from_name, c.from_name);
    EXPECT_EQ(settings.bonus, c.bonus);
    EXPECT_EQ(settings.host_directory, c.host_directory);
    EXPECT_EQ(settings.conference, c.conference);
    EXPECT_EQ(settings.delete_after_reading, c.delete_after_reading);
  }
}

TEST(SettingsLines, BonusCodeCountsWithinTheCodeLinesFirst79Characters) {
  struct Case {
    const char* name;
    std::string file;
    bool bonus;
  };
  const Case cases[] = {
      {"code alone", settings_file("S", "WALNUTS", "C:", "1", "n"), true},
      {"code amid other text", settings_file("S", "xxWALNUTSyy", "C:", "1", "n"), true},
      {"code ending at character 79",
       settings_file("S", std::string(72, 'x') + "WALNUTS", "C:", "1", "n"), true},
      {"code ending at character 80",
       settings_file("S", std::string(73, 'x') + "WALNUTS", "C:", "1", "n"), false},
      {"small letters", settings_file("S", "walnuts", "C:", "1", "n"), false},
      {"mixed case", settings_file("S", "Walnuts", "C:", "1", "n"), false},
      {"code on the free line", "S\nWALNUTS\ncode\nC:\n1\nn\n", false},
      {"code on the name line", settings_file("WALNUTS", "", "C:", "1", "n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunSettings settings = settings_from(c.file);
    EXPECT_EQ(settings.bonus, c.bonus);
    EXPECT_EQ(settings.host_directory, "C:\\") << "a later line moved";
  }
}

TEST(SettingsLines, DeleteOptionIsOnWhenLineSixStartsWithY) {
  struct Case {
    const char* line;
    bool on;
  };
  const Case cases[] = {
      {"yes", true}, {"Y", true}, {"y", true},
      {"N", false},  {"no", false}, {"", false}, {" y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 6 \"") + c.line + "\"");
    EXPECT_EQ(settings_from(settings_file("S", "", "C:", "1", c.line)).delete_after_reading, c.on);
  }
}

TEST(ConferenceNumber, TakesSignAndDigitsAsSixteenSignedBits) {
  struct Case {
    const char* line;
    std::int16_t conference;
  };
  const Case cases[] = {
      {"7abc", 7},       {" 12", 12},        {"\t 12", 12},  {"-3", -3},      {"+5", 5},
      {"abc", 0},        {"", 0},            {"- 3", 0},     {"0x10", 0},     {"007", 7},
      {"70000", 4464},   {"65535", -1},      {"32768", -32768}, {"-32768", -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line 5 \"") + c.line + "\"");
    EXPECT_EQ(parse_conference_number(c.line), c.conference);
  }
}

}  // namespace
}  // namespace veldrix::config

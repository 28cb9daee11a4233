#include "config/host_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "test_support.h"

namespace veldrix::config {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::write_file;

// A head of SFNODE.DAT of `size` bytes: the length byte at 105, the characters from 106.
Bytes node_head(std::uint8_t length, std::string_view characters, std::size_t size = 512) {
  Bytes head(std::max<std::size_t>(size, 106 + characters.size()), 0);
  head[105] = length;
  std::memcpy(head.data() + 106, characters.data(), characters.size());
  head.resize(size);
  return head;
}

using ConferenceRecord = std::array<std::uint8_t, kConferenceRecordSize>;

// A record of SFMCONF.DAT: the flag byte at 2, a name length at 112 and bytes from 113.
ConferenceRecord conference_record(std::uint8_t flag, std::uint8_t name_length,
                                   std::string_view bytes_from_113) {
  ConferenceRecord record{};
  record[2] = flag;
  record[112] = name_length;
  std::memcpy(record.data() + 113, bytes_from_113.data(), bytes_from_113.size());
  return record;
}

TEST(MessageDirectoryFromNode, TakesTheCountedPathAndEndsItWithABackslash) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    Bytes head;
    std::string directory;
  };
  const Case cases[] = {
      {"path without a backslash", node_head(7, "D:\\MSGS"), "D:\\MSGS\\"},
      {"path with a backslash", node_head(8, "D:\\MSGS\\"), "D:\\MSGS\\"},
      {"empty path", node_head(0, "D:\\MSGS"), "\\"},
      {"length byte shorter than the text", node_head(4, "D:\\MSGS"), "D:\\M\\"},
      {"longer than 79 characters", node_head(100, std::string(100, 'p')),
       std::string(100, 'p') + "\\"},
      {"length byte 200 counts as 127", node_head(200, std::string(200, 'p')),
       std::string(127, 'p') + "\\"},
      {"zero byte ends the path early", node_head(7, "D:\\M\0SGS"s), "D:\\M\\"},
      {"head ending inside the path", node_head(7, "D:\\MSGS", 110), "D:\\M\\"},
      {"head without the length byte", node_head(7, "D:\\MSGS", 105), "\\"},
      {"empty head", {}, "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_directory_from_node(c.head), c.directory);
  }
}

TEST(ConferenceRecordOffset, PicksTheConferencesRecordOrTheLastWholeOne) {
  struct Case {
    const char* name;
    std::int16_t conference;
    std::uint64_t file_size;
    std::optional<std::uint64_t> offset;
  };
  const Case cases[] = {
      {"first of one", 1, 128, 0},
      {"third of three", 3, 384, 256},
      {"third of two: the second", 3, 256, 128},
      {"partial last record ignored", 3, 256 + 50, 128},
      {"conference 0", 0, 512, std::nullopt},
      {"negative conference", -3, 512, std::nullopt},
      {"no whole record", 1, 127, std::nullopt},
      {"empty file", 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(conference_record_offset(c.conference, c.file_size), c.offset);
  }
}

TEST(ApplyConferenceRecord, TakesUpToEightBytesFrom113WhenFlagged) {
  struct Case {
    const char* name;
    ConferenceRecord record;
    bool flag;
    std::string short_name;
  };
  const Case cases[] = {
      {"name followed by zeros", conference_record(1, 5, "GAMES"), true, "GAMES"},
      {"long name cut to eight", conference_record(1, 12, "GENERAL CHAT"), true, "GENERAL "},
      {"short name brings along what follows it",
       conference_record(1, 3, "ARToldname"), true, "ARToldna"},
      {"any nonzero flag", conference_record(0xFF, 5, "GAMES"), true, "GAMES"},
      {"flagged with no name", conference_record(1, 0, ""), true, ""},
      {"flag clear", conference_record(0, 5, "GAMES"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    apply_conference_record(c.record, settings);
    EXPECT_EQ(settings.conference_flag, c.flag);
    EXPECT_EQ(settings.conference_short_name, c.short_name);
  }
}

class HostLookupTest : public ::testing::Test {
 protected:
  HostLookupTest() { settings_.host_directory = dir_.path().string() + "/"; }

  TempDir dir_;
  RunSettings settings_;
  dosfs::PathResolver resolver_{nullptr};
};

TEST_F(HostLookupTest, ReadsTheHostFiles) {
  write_file(dir_ / "SFNODE.DAT", node_head(7, "D:\\MSGS", 120));  // shorter than 512
  Bytes conferences;
  for (const ConferenceRecord& record :
       {conference_record(0, 5, "FIRST"), conference_record(1, 5, "GAMES")}) {
    conferences.insert(conferences.end(), record.begin(), record.end());
  }
  write_file(dir_ / "SFMCONF.DAT", conferences);
  settings_.conference = 3;

  lookup_message_directory(resolver_, settings_);
  lookup_conference(resolver_, settings_);

  EXPECT_EQ(settings_.message_directory, "D:\\MSGS\\");
  EXPECT_TRUE(settings_.conference_flag);
  EXPECT_EQ(settings_.conference_short_name, "GAMES");
}

TEST_F(HostLookupTest, MissingHostFilesLeaveTheSettingsAsTheyWere) {
  settings_.conference = 1;
  lookup_message_directory(resolver_, settings_);
  lookup_conference(resolver_, settings_);
  EXPECT_EQ(settings_.message_directory, "");
  EXPECT_FALSE(settings_.conference_flag);
}

}  // namespace
}  // namespace veldrix::config

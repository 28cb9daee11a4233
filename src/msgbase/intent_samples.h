// What the intent record's tests share: a record of a run of two messages, the
// appends it plans, a record file of two slots, and a comparison of two records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "msgbase/chunk_sums.h"
#include "msgbase/intent.h"

namespace veldrix::msgbase::samples {

using Bytes = std::vector<std::uint8_t>;

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

inline PlannedAppend planned(std::uint64_t before, std::uint64_t record_size, const Bytes& bytes) {
  return {{before > 0, before}, bytes.size(), chunk_sums(before, record_size, bytes)};
}

// A run of two messages (3 and 2 text blocks) into a base of two, removing its two
// queue files, with one file left over by an earlier run in another folder.
inline IntentRecord sample_record(IntentState state) {
  IntentRecord record;
  record.state = state;
  record.sequence = 7;
  record.message_count = 2;
  record.appends[kPtr] = planned(512, kHeaderSize, pattern(2 * kHeaderSize, 1));
  record.appends[kIdx] = planned(32, kIndexSize, pattern(2 * kIndexSize, 2));
  record.appends[kDat] = planned(1280, kBlockSize, pattern(7 * kBlockSize, 3));
  record.folders = {
      {{0x801, 0x1'2345'6789},
       "/home/bbs/doors/trivia",
       {{1, "SDMSG.1", {0x801, 77, 700, 0x1'0000'0002, 999'999'999}, 3, false},
        {12, "sdmsg.12", {0x801, 78, 0, -5, 1}, 4, false}}},
      {{0x802, 42}, "/home/bbs/doors/poker", {{5, "SDMSG.5", {0x802, 9, 10, 11, 12}, 1, true}}},
  };
  return record;
}

// A whole file holding `first` in slot 0 and, when given, `second` in slot 1.
inline Bytes file_of(const Bytes& first, const Bytes& second = {}) {
  Bytes file = first;
  if (!second.empty()) {
    file.resize(static_cast<std::size_t>(slot_offset(1)), 0);
    file.insert(file.end(), second.begin(), second.end());
  }
  return file;
}

inline void expect_same(const IntentRecord& got, const IntentRecord& want) {
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.sequence, want.sequence);
  EXPECT_EQ(got.message_count, want.message_count);
  for (std::size_t i = 0; i < kBaseFiles; ++i) EXPECT_EQ(got.appends[i], want.appends[i]) << i;
  ASSERT_EQ(got.folders.size(), want.folders.size());
  for (std::size_t f = 0; f < want.folders.size(); ++f) {
    EXPECT_EQ(got.folders[f].identity, want.folders[f].identity);
    EXPECT_EQ(got.folders[f].path, want.folders[f].path);
    ASSERT_EQ(got.folders[f].entries.size(), want.folders[f].entries.size());
    for (std::size_t i = 0; i < want.folders[f].entries.size(); ++i) {
      const QueueEntry& a = got.folders[f].entries[i];
      const QueueEntry& b = want.folders[f].entries[i];
      EXPECT_EQ(a.file_number, b.file_number);
      EXPECT_EQ(a.name, b.name);
      EXPECT_TRUE(a.identity == b.identity);
      EXPECT_EQ(a.message_number, b.message_number);
      EXPECT_EQ(a.posted_earlier, b.posted_earlier);
    }
  }
}

}  // namespace veldrix::msgbase::samples

/*
 * Checks that reading the record file slot by slot gives the same result as reading it whole. Each
 * case's bytes are parsed in memory by read_intent(), written to a real file in a temporary
 * folder, and read again through read_intent_file(). The two results must then agree in every
 * field, the damage text included. A last check passes a file one byte too long, which is refused
 * before either slot is read.
 */
#include "msgbase/intent_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "msgbase/intent_samples.h"
#include "test_support.h"

namespace veldrix::msgbase {
namespace {

using samples::Bytes;
using samples::expect_same;
using samples::file_of;
using samples::sample_record;

// Read from the file slot by slot, each as far as it tells, the record file reads as
// it does whole, however the slots stand.
TEST(IntentRecord, ReadSlotBySlotTheFileReadsAsItDoesWhole) {
  const Bytes record = encode_intent(sample_record(IntentState::committed));
  IntentRecord newer_record = sample_record(IntentState::pending);
  newer_record.sequence = 8;
  const Bytes newer = encode_intent(newer_record);
  // 150 bytes keep the whole 80-byte head but cut off what follows, so the reader trusts the
  // head's length, asks for more and meets the end of the file.
  const Bytes torn(newer.begin(), newer.begin() + 150);
  // Takes the file by value, so the case's base bytes stay as they were, and grows it with zeros
  // only when the overlay runs past its end.
  const auto at = [](Bytes file, std::uint64_t offset, const Bytes& bytes) {
    if (file.size() < offset + bytes.size()) file.resize(static_cast<std::size_t>(offset + bytes.size()), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return file;
  };
  Bytes long_head = record;
  put_u32(long_head, 12, static_cast<std::uint32_t>(kIntentSlotSpan + 1));  // a length past its slot
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"an empty file", {}},
      {"zeros", Bytes(300, 0)},
      {"a record in the first slot", file_of(record)},
      {"a record in each", file_of(record, newer)},
      {"a record, then a torn one", file_of(record, torn)},
      {"a torn record alone", file_of(torn)},
      {"a first slot of zeros but one byte far on, a record after it", at(file_of({}, newer), 100000, {7})},
      {"a first slot of zeros but one byte far on, a torn record after it", at(file_of({}, torn), 200000, {7})},
      {"a first slot of zeros with a record's copy inside it", at(Bytes(300, 0), 8192 + 80, record)},
      {"zeros up to the second slot", Bytes(static_cast<std::size_t>(slot_offset(1)), 0)},
      {"a head whose length runs past its slot", file_of(long_head)},
      {"bytes past the record in its slot", at(file_of(record), 5000, {9, 9, 9})},
      {"an earlier version's record", at(Bytes{'V', 'X', 'J', '1', 1}, 100, {1})},
      {"both slots unsound", file_of(torn, Bytes(200, 0x5A))},
  };
  const testing::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reading that the slot-by-slot one is measured against.
    const IntentFile whole = read_intent(c.file);
    testing::write_file(folder / "VX05.JNL", c.file);
    dosfs::RecordFile file;
    ASSERT_EQ(file.open_existing((folder / "VX05.JNL").string(), /*for_writing=*/false), 0);
    IntentFile found;
    bool empty = false;
    ASSERT_EQ(read_intent_file(file, found, empty), 0);
    // A file of zeros also reads as clear but is not empty, so the two must stay apart.
    EXPECT_EQ(empty, c.file.empty());
    EXPECT_EQ(found.reading, whole.reading);
    EXPECT_EQ(found.damage, whole.damage);
    EXPECT_EQ(found.slot, whole.slot);
    EXPECT_EQ(found.free_slot, whole.free_slot);
    EXPECT_EQ(found.next_sequence, whole.next_sequence);
    expect_same(found.record, whole.record);
  }
  // All zeros, so only the length, 524289 bytes, can be what is refused.
  testing::write_file(folder / "VX05.JNL", Bytes(static_cast<std::size_t>(kMaxIntentSize) + 1, 0));
  dosfs::RecordFile too_long;
  ASSERT_EQ(too_long.open_existing((folder / "VX05.JNL").string(), /*for_writing=*/false), 0);
  IntentFile found;
  bool empty = false;
  EXPECT_EQ(read_intent_file(too_long, found, empty), EFBIG) << "no record file of ours is that long";
}

}  // namespace
}  // namespace veldrix::msgbase

/*
 * Pins down how read_intent() chooses between two slots and what it makes of bytes that are not a
 * sound record. The tests encode a sample record, then cut it, flip bits in it or change its
 * content before encoding, and lay the result out beside a second slot. Three outcomes are told
 * apart: a torn or altered slot falls back to the other one, a file with nothing to recover is
 * clear, and a record with a right checksum but impossible content is damaged, with no fallback.
 */
#include "msgbase/intent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msgbase/intent_samples.h"

namespace veldrix::msgbase {
namespace {

using samples::Bytes;
using samples::expect_same;
using samples::file_of;
using samples::sample_record;

// Both slots hold sound records with sequences 6 and 7, in either order, so only the sequence can
// decide and not the position in the file.
TEST(IntentRecord, ReadsBackAsWrittenFromEitherSlotTheNewestWinning) {
  for (const IntentState state : {IntentState::pending, IntentState::committed}) {
    const IntentRecord written = sample_record(state);
    IntentRecord older = sample_record(IntentState::committed);
    older.sequence = written.sequence - 1;
    for (const bool in_second : {false, true}) {
      SCOPED_TRACE(std::string(state == IntentState::pending ? "pending" : "committed") +
                   (in_second ? ", slot 1" : ", slot 0"));
      const Bytes file = in_second ? file_of(encode_intent(older), encode_intent(written))
                                   : file_of(encode_intent(written), encode_intent(older));
      const IntentFile read = read_intent(file);
      ASSERT_EQ(read.reading, IntentFile::Reading::sound) << read.damage;
      expect_same(read.record, written);
      EXPECT_EQ(read.slot, in_second ? 1u : 0u);
      EXPECT_EQ(read.free_slot, in_second ? 0u : 1u);
      // One past the highest sequence found, here 8, so the next record outranks both slots.
      EXPECT_EQ(read.next_sequence, written.sequence + 1);
    }
  }
}

// The old record sits in slot 0 with sequence 4 and the spoilt new one in slot 1 with sequence 5.
// Reading must give back the old one whole, as its leftover queue files would otherwise be
// forgotten.
TEST(IntentRecord, ANewRecordCutOffFallsBackToTheOneBeforeIt) {
  // The earlier run could not remove its files: the record lists them, committed.
  IntentRecord leftovers = sample_record(IntentState::committed);
  leftovers.sequence = 4;
  IntentRecord next = sample_record(IntentState::pending);
  next.sequence = 5;
  const Bytes first = encode_intent(leftovers);
  const Bytes whole = encode_intent(next);
  // Lengths 1, 14, 27 and so on end inside the magic, inside the head and inside the body, and
  // never reach the whole record.
  for (std::size_t length = 1; length < whole.size(); length += 13) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const IntentFile read = read_intent(file_of(first, cut));
    ASSERT_EQ(read.reading, IntentFile::Reading::sound) << "cut to " << length;
    expect_same(read.record, leftovers);
    EXPECT_EQ(read.free_slot, 1u) << "the torn slot is written again";
  }
  // One flipped bit in every fifth byte touches the magic at 0, the stored checksum at 10 and the
  // bytes it covers from 15 on.
  for (std::size_t at = 0; at < whole.size(); at += 5) {
    if (at >= kIntentStateOffset && at < 8) continue;  // the state byte and padding stand outside the checksum
    Bytes flipped = whole;
    flipped[at] ^= 0x10;
    const IntentFile read = read_intent(file_of(first, flipped));
    EXPECT_EQ(read.reading, IntentFile::Reading::sound) << "byte " << at;
    // Sequence 5 here would mean that the altered record was accepted.
    EXPECT_EQ(read.record.sequence, 4u) << "byte " << at;
  }
}

TEST(IntentRecord, WhatIsClearAndWhatIsDamaged) {
  Bytes cleared = encode_intent(sample_record(IntentState::committed));
  // The state is outside the checksum, so the slot stays sound and reads as clear by its state
  // alone.
  cleared[kIntentStateOffset] = 0;  // as a run clears it
  const Bytes pending = encode_intent(sample_record(IntentState::pending));
  // Alone in the file this is clear, because a record is synced before any base file changes.
  // Beside a second unsound slot it is damaged, since one interrupted write spoils only one slot.
  const Bytes torn(pending.begin(), pending.begin() + 100);
  Bytes old_layout(64, 0);
  old_layout[0] = 'V', old_layout[1] = 'X', old_layout[2] = 'J', old_layout[3] = '1';
  // Copied before the state byte is set below, so this one keeps state 0 while the other becomes
  // pending.
  Bytes old_clear = old_layout;
  old_layout[kIntentStateOffset] = 1;
  using Reading = IntentFile::Reading;
  const struct {
    const char* name;
    Bytes file;
    Reading reading;
  } cases[] = {
      {"an empty file", {}, Reading::clear},
      {"zeros", Bytes(300, 0), Reading::clear},
      {"a cleared record", file_of(cleared), Reading::clear},
      {"the first record cut off, before the run changed anything", file_of(torn), Reading::clear},
      {"an earlier version's clear record", old_clear, Reading::clear},
      {"an earlier version's pending record", old_layout, Reading::damaged},
      {"both slots unsound", file_of(torn, Bytes(200, 0x5A)), Reading::damaged},
  };
  for (const auto& c : cases) {
    const IntentFile read = read_intent(c.file);
    EXPECT_EQ(read.reading, c.reading) << c.name;
    if (c.reading == Reading::damaged) {
      EXPECT_FALSE(read.damage.empty()) << c.name;
    }
  }
}

// Records whose checksum is right but whose content no run writes: crafted ones.
TEST(IntentRecord, ACraftedRecordIsDamagedWhateverTheOtherSlotHolds) {
  using Change = void (*)(IntentRecord&);
  // Each change is made before encoding, so the checksum matches the bad content and only the
  // checks on the content can catch it.
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"a count the lengths do not fit", [](IntentRecord& r) { r.message_count = 65535; }},
      {"a count of one for two messages", [](IntentRecord& r) { r.message_count = 1; }},
      {"a .DAT of a part block", [](IntentRecord& r) { r.appends[kDat].length += 1; }},
      {"a path for a name", [](IntentRecord& r) { r.folders[0].entries[0].name = "../../etc/passwd"; }},
      {"a host file", [](IntentRecord& r) { r.folders[0].entries[0].name = "SFNODE.DAT"; }},
      {"a name not its number", [](IntentRecord& r) { r.folders[0].entries[0].name = "SDMSG.2"; }},
      {"past the last queue file", [](IntentRecord& r) {
         r.folders[0].entries[0].file_number = 999;
         // The name follows the number, so the range of the number is the only thing wrong.
         r.folders[0].entries[0].name = "SDMSG.999";
       }},
      {"one file twice", [](IntentRecord& r) {
         // Number and name are changed together, so the entry agrees with itself and only the
         // duplicate is left to find.
         r.folders[0].entries[1].file_number = 1;
         r.folders[0].entries[1].name = "SDMSG.1";
       }},
      {"numbers out of order", [](IntentRecord& r) { r.folders[0].entries[1].message_number = 9; }},
      {"a folder without a path", [](IntentRecord& r) { r.folders[1].path.clear(); }},
      // Recovery would remove a base that the record says was never there.
      {"a base file of 512 bytes that did not exist", [](IntentRecord& r) { r.appends[kPtr].before.exists = false; }},
  };
  const Bytes older = encode_intent(sample_record(IntentState::committed));
  for (const auto& c : cases) {
    IntentRecord record = sample_record(IntentState::pending);
    // Above the other slot's 7, so the crafted record is the newest in both layouts. Falling back
    // to the older one would hide a record that no power cut can produce.
    record.sequence = 99;
    c.change(record);
    for (const Bytes& file : {file_of(encode_intent(record)), file_of(older, encode_intent(record))}) {
      const IntentFile read = read_intent(file);
      EXPECT_EQ(read.reading, IntentFile::Reading::damaged) << c.name;
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

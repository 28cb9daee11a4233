#include "msgbase/intent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "test_support.h"

namespace veldrix::msgbase {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FoundAppend::Kind;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

PlannedAppend planned(std::uint64_t before, std::uint64_t record_size, const Bytes& bytes) {
  return {{before > 0, before}, bytes.size(), chunk_sums(before, record_size, bytes)};
}

// A run of two messages (3 and 2 text blocks) into a base of two, removing its two
// queue files, with one file left over by an earlier run in another folder.
IntentRecord sample_record(IntentState state) {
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
Bytes file_of(const Bytes& first, const Bytes& second = {}) {
  Bytes file = first;
  if (!second.empty()) {
    file.resize(static_cast<std::size_t>(slot_offset(1)), 0);
    file.insert(file.end(), second.begin(), second.end());
  }
  return file;
}

void expect_same(const IntentRecord& got, const IntentRecord& want) {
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
      EXPECT_EQ(read.next_sequence, written.sequence + 1);
    }
  }
}

TEST(IntentRecord, ANewRecordCutOffFallsBackToTheOneBeforeIt) {
  // The earlier run could not remove its files: the record lists them, committed.
  IntentRecord leftovers = sample_record(IntentState::committed);
  leftovers.sequence = 4;
  IntentRecord next = sample_record(IntentState::pending);
  next.sequence = 5;
  const Bytes first = encode_intent(leftovers);
  const Bytes whole = encode_intent(next);
  for (std::size_t length = 1; length < whole.size(); length += 13) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const IntentFile read = read_intent(file_of(first, cut));
    ASSERT_EQ(read.reading, IntentFile::Reading::sound) << "cut to " << length;
    expect_same(read.record, leftovers);
    EXPECT_EQ(read.free_slot, 1u) << "the torn slot is written again";
  }
  for (std::size_t at = 0; at < whole.size(); at += 5) {
    if (at >= kIntentStateOffset && at < 8) continue;  // the state byte and padding stand outside the checksum
    Bytes flipped = whole;
    flipped[at] ^= 0x10;
    const IntentFile read = read_intent(file_of(first, flipped));
    EXPECT_EQ(read.reading, IntentFile::Reading::sound) << "byte " << at;
    EXPECT_EQ(read.record.sequence, 4u) << "byte " << at;
  }
}

TEST(IntentRecord, WhatIsClearAndWhatIsDamaged) {
  Bytes cleared = encode_intent(sample_record(IntentState::committed));
  cleared[kIntentStateOffset] = 0;  // as a run clears it
  const Bytes pending = encode_intent(sample_record(IntentState::pending));
  const Bytes torn(pending.begin(), pending.begin() + 100);
  Bytes old_layout(64, 0);
  old_layout[0] = 'V', old_layout[1] = 'X', old_layout[2] = 'J', old_layout[3] = '1';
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
         r.folders[0].entries[0].name = "SDMSG.999";
       }},
      {"one file twice", [](IntentRecord& r) {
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
    record.sequence = 99;
    c.change(record);
    for (const Bytes& file : {file_of(encode_intent(record)), file_of(older, encode_intent(record))}) {
      const IntentFile read = read_intent(file);
      EXPECT_EQ(read.reading, IntentFile::Reading::damaged) << c.name;
    }
  }
}

TEST(IntentRecovery, FindsTheRunsOwnBytesByTheirChecksums) {
  // A ragged start, so that chunks end at records and at sectors both.
  const std::uint64_t start = 1000;
  const Bytes ours = pattern(10 * kBlockSize, 9);
  const PlannedAppend append = planned(start, kBlockSize, ours);
  const Bytes other = pattern(kBlockSize, 200);
  auto after = [&](const Bytes& a, const Bytes& b = {}) {
    Bytes bytes = a;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
  };
  const Bytes first_part(ours.begin(), ours.begin() + (1536 - 1000));  // torn at a sector
  const Bytes first_records(ours.begin(), ours.begin() + 3 * kBlockSize);
  const Bytes in_a_record(ours.begin(), ours.begin() + 3 * kBlockSize + 5);
  const struct {
    const char* name;
    Bytes bytes;       // the file from `start` on
    bool exists;
    Kind kind;
    std::uint64_t ours_length;
  } cases[] = {
      {"nothing appended", {}, true, Kind::nothing_ours, 0},
      {"no file, where there was one", {}, false, Kind::shrunk, 0},
      {"all of it", ours, true, Kind::ours, ours.size()},
      {"torn at a sector", first_part, true, Kind::ours, first_part.size()},
      {"whole records of it", first_records, true, Kind::ours, first_records.size()},
      {"the board's block only", other, true, Kind::nothing_ours, 0},
      {"all of it, then the board's", after(ours, other), true, Kind::ours_then_other, ours.size()},
      {"part of it, then the board's", after(first_records, other), true, Kind::ours_then_other,
       first_records.size()},
      {"a part record at its end", in_a_record, true, Kind::unsure, first_records.size()},
  };
  for (const auto& c : cases) {
    const FileSize now{c.exists, c.exists ? start + c.bytes.size() : 0};
    const std::span<const std::uint8_t> seen =
        std::span(c.bytes).first(std::min<std::size_t>(c.bytes.size(), ours.size()));
    const FoundAppend found = find_our_append(append, kBlockSize, now, seen, false);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.ours_length, c.ours_length) << c.name;
  }
  // A base smaller than before was cut by someone else; a file the run was to create
  // holds nothing of anyone's.
  EXPECT_EQ(find_our_append(append, kBlockSize, {true, start - 16}, {}, false).kind, Kind::shrunk);
  const PlannedAppend into_nothing = planned(0, kBlockSize, ours);
  EXPECT_EQ(find_our_append(into_nothing, kBlockSize, {false, 0}, {}, false).kind, Kind::nothing_ours);
  const FoundAppend made = find_our_append(into_nothing, kBlockSize, {true, 0}, {}, false);
  EXPECT_EQ(made.kind, Kind::ours);
  EXPECT_TRUE(made.anything_past) << "a file the run was to create";
}

// Another writer's post shows by a whole record of its own: a lost sector, read as
// zeros, is no one's post, and blocks alone never tell one.
TEST(IntentRecovery, TellsAnotherWritersPostByAWholeRecordOrBytesPastThePlan) {
  const std::uint64_t start = 512;
  const Bytes ours = pattern(3 * kHeaderSize, 40);
  const PlannedAppend append = planned(start, kHeaderSize, ours);
  const Bytes zeros(kHeaderSize, 0);
  const Bytes board = pattern(kHeaderSize, 90);
  const auto joined = [](std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes bytes;
    for (const auto part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  const auto header = [&](int k) { return std::span(ours).subspan(k * kHeaderSize, kHeaderSize); };
  const struct {
    const char* name;
    Bytes bytes;  // the file from `start` on
    bool tells_posts;
    bool other_post;
  } cases[] = {
      {"all of ours", ours, true, false},
      {"a lost sector before our third header", joined({zeros, zeros, header(2)}), true, false},
      {"size without data", joined({zeros, zeros, zeros}), true, false},
      {"a half-lost header", joined({header(0), Bytes(100, 0), Bytes(156, 7)}), true, true},
      {"the board's header where ours goes", joined({board}), true, true},
      {"ours, then the board's in the next", joined({header(0), board}), true, true},
      {"the board's record, in blocks", joined({header(0), board}), false, false},
      {"a byte past our end", joined({ours, Bytes(1, 0)}), false, true},
  };
  for (const auto& c : cases) {
    const FileSize now{true, start + c.bytes.size()};
    const auto seen = std::span(c.bytes).first(std::min<std::size_t>(c.bytes.size(), ours.size()));
    const FoundAppend found = find_our_append(append, kHeaderSize, now, seen, c.tells_posts);
    EXPECT_EQ(found.other_post, c.other_post) << c.name;
    EXPECT_TRUE(found.anything_past) << c.name;
  }
}

// No post of another writer's shows: whatever lies past the recorded sizes, torn,
// zeros or whole, is the interrupted run's, and all of it goes.
TEST(IntentRecovery, WithNoOtherPostCutsEveryFileBackWhateverItHolds) {
  const std::string names[kBaseFiles] = {"SFMSG05.PTR", "SFMSG05.IDX", "SFMSG05.DAT"};
  const IntentRecord pending = sample_record(IntentState::pending);
  const std::uint64_t dat = pending.appends[kDat].length;
  const FoundAppend none{};
  const FoundAppend zeros{Kind::nothing_ours, 0, true, false};
  const FoundAppend torn_dat{Kind::ours_then_other, 512, true, false};  // then a lost sector
  const FoundAppend all_dat{Kind::ours, dat, true, false};
  const FoundAppend part_record{Kind::unsure, 0, true, false};
  const struct {
    const char* name;
    FoundAppend ptr, idx, dat;
    bool some_ours;
  } cases[] = {
      {"nothing past the recorded sizes", none, none, none, false},
      {"our blocks, then a lost sector, nothing else yet", none, none, torn_dat, true},
      {"zeros in the headers before ours", zeros, none, all_dat, true},
      {"a size without its data", none, none, zeros, true},
      {"an index record without our blocks", none, {Kind::ours, 16, true, false}, none, true},
      {"a part record", none, none, part_record, true},
  };
  for (const auto& c : cases) {
    const FoundAppend found[kBaseFiles] = {c.ptr, c.idx, c.dat};
    const Recovery recovery = decide_recovery(pending, found, names);
    EXPECT_EQ(recovery.action, Recovery::Action::cut_back) << c.name;
    EXPECT_EQ(recovery.some_ours, c.some_ours) << c.name;
    for (std::size_t i = 0; i < kBaseFiles; ++i) {
      EXPECT_EQ(recovery.cut[i], found[i].anything_past) << c.name << ", file " << i;
    }
  }
  const FoundAppend shrunk[kBaseFiles] = {{Kind::shrunk, 0}, none, all_dat};
  const Recovery cut_by_someone = decide_recovery(pending, shrunk, names);
  EXPECT_EQ(cut_by_someone.action, Recovery::Action::refuse) << "someone else cut a file";
  EXPECT_EQ(cut_by_someone.reason,
            "SFMSG05.PTR is smaller than the interrupted run found it (512 bytes): someone else cut it");
}

// Where the board posted, each file's bytes count as the run's only by their checksums.
TEST(IntentRecovery, BesideTheBoardsPostCutsBackOnlyTheRunsOwnBytesInTheOrderItWritesThem) {
  const std::string names[kBaseFiles] = {"SFMSG05.PTR", "SFMSG05.IDX", "SFMSG05.DAT"};
  const IntentRecord pending = sample_record(IntentState::pending);
  const std::uint64_t ptr = pending.appends[kPtr].length;
  const std::uint64_t dat = pending.appends[kDat].length;
  const FoundAppend none{};
  const FoundAppend board{Kind::nothing_ours, 0, true, true};  // the board's header first
  const FoundAppend some_dat{Kind::ours, 128, true};
  const FoundAppend all_dat{Kind::ours, dat, true};
  const FoundAppend all_ptr{Kind::ours, ptr, true};
  const FoundAppend all_ptr_then_board{Kind::ours_then_other, ptr, true, true};
  const FoundAppend some_idx{Kind::ours, 16, true};
  using Action = Recovery::Action;
  const struct {
    const char* name;
    FoundAppend ptr, idx, dat;
    Action action;
    bool cut_ptr, cut_idx, cut_dat;
    const char* reason;  // a part of it
  } cases[] = {
      {"nothing of ours anywhere", board, none, none, Action::cut_back, false, false, false, ""},
      {"part of the blocks", board, none, some_dat, Action::cut_back, false, false, true, ""},
      {"the board after our blocks", board, none, {Kind::ours_then_other, dat, true}, Action::refuse,
       false, false, false, "SFMSG05.DAT holds the interrupted run's bytes followed by"},
      {"a part record", board, none, {Kind::unsure, 0, true}, Action::refuse, false, false, false,
       "SFMSG05.DAT ends in a part"},
      {"an index record like ours without our blocks", board, some_idx, none, Action::refuse, false,
       false, false, "SFMSG05.IDX seems to hold"},
      {"headers after part of the blocks", all_ptr_then_board, none, some_dat, Action::refuse, false,
       false, false, "SFMSG05.PTR holds the interrupted run's bytes followed by"},
      {"blocks, then the board's header", board, none, all_dat, Action::cut_back, false, false, true, ""},
      {"blocks and headers, then the board's index record", all_ptr, board, all_dat, Action::cut_back,
       true, false, true, ""},
  };
  for (const auto& c : cases) {
    const FoundAppend found[kBaseFiles] = {c.ptr, c.idx, c.dat};
    const Recovery recovery = decide_recovery(pending, found, names);
    EXPECT_EQ(recovery.action, c.action) << c.name;
    if (c.action == Action::refuse) {
      EXPECT_NE(recovery.reason.find(c.reason), std::string::npos) << c.name << ": " << recovery.reason;
      continue;
    }
    EXPECT_EQ(recovery.cut[kPtr], c.cut_ptr) << c.name;
    EXPECT_EQ(recovery.cut[kIdx], c.cut_idx) << c.name;
    EXPECT_EQ(recovery.cut[kDat], c.cut_dat) << c.name;
  }
  // All of the run's bytes are in, whole, and the board posted after them: its
  // messages count as posted.
  const std::uint64_t idx = pending.appends[kIdx].length;
  const FoundAppend whole_then_board[kBaseFiles] = {
      {Kind::ours, ptr, true}, {Kind::ours_then_other, idx, true, true}, {Kind::ours_then_other, dat, true}};
  EXPECT_EQ(decide_recovery(pending, whole_then_board, names).action, Action::finish_removals);
  const FoundAppend whole[kBaseFiles] = {{Kind::ours, ptr, true}, {Kind::ours, idx, true}, {Kind::ours, dat, true}};
  EXPECT_EQ(decide_recovery(pending, whole, names).action, Action::cut_back) << "as before the commit point";
  const FoundAppend anything[kBaseFiles] = {{Kind::ours_then_other, 1}, {}, {}};
  EXPECT_EQ(decide_recovery(sample_record(IntentState::committed), anything, names).action,
            Action::finish_removals);
  EXPECT_EQ(decide_recovery(IntentRecord{}, anything, names).action, Action::none);
}

// Read from the file slot by slot, each as far as it tells, the record file reads as
// it does whole, however the slots stand.
TEST(IntentRecord, ReadSlotBySlotTheFileReadsAsItDoesWhole) {
  const Bytes record = encode_intent(sample_record(IntentState::committed));
  IntentRecord newer_record = sample_record(IntentState::pending);
  newer_record.sequence = 8;
  const Bytes newer = encode_intent(newer_record);
  const Bytes torn(newer.begin(), newer.begin() + 150);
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
    const IntentFile whole = read_intent(c.file);
    testing::write_file(folder / "VX05.JNL", c.file);
    dosfs::RecordFile file;
    ASSERT_EQ(file.open_existing((folder / "VX05.JNL").string(), /*for_writing=*/false), 0);
    IntentFile found;
    bool empty = false;
    ASSERT_EQ(read_intent_file(file, found, empty), 0);
    EXPECT_EQ(empty, c.file.empty());
    EXPECT_EQ(found.reading, whole.reading);
    EXPECT_EQ(found.damage, whole.damage);
    EXPECT_EQ(found.slot, whole.slot);
    EXPECT_EQ(found.free_slot, whole.free_slot);
    EXPECT_EQ(found.next_sequence, whole.next_sequence);
    expect_same(found.record, whole.record);
  }
  testing::write_file(folder / "VX05.JNL", Bytes(static_cast<std::size_t>(kMaxIntentSize) + 1, 0));
  dosfs::RecordFile too_long;
  ASSERT_EQ(too_long.open_existing((folder / "VX05.JNL").string(), /*for_writing=*/false), 0);
  IntentFile found;
  bool empty = false;
  EXPECT_EQ(read_intent_file(too_long, found, empty), EFBIG) << "no record file of ours is that long";
}

}  // namespace
}  // namespace veldrix::msgbase

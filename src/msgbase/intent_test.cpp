#include "msgbase/intent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrix::msgbase {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A run into a base whose .IDX did not exist yet, removing two queue files, one of
// them left over by an earlier run; every number wider than 32 bits where it can be.
IntentRecord sample_record(IntentState state) {
  IntentRecord record;
  record.state = state;
  record.before = {{true, 0x1'0000'0100}, {false, 0}, {true, 640}};
  record.door_folder = "/home/bbs/doors/trivia";
  record.message_count = 2;
  record.entries = {
      {1, "/home/bbs/doors/trivia/SDMSG.1", {0x801, 0x1'2345'6789, 700, 0x1'0000'0002, 999'999'999}, 7,
       false},
      {12, "/home/bbs/doors/trivia/sdmsg.12", {0x802, 42, 0, -5, 1}, 3, true},
  };
  return record;
}

void expect_same(const IntentRecord& got, const IntentRecord& want) {
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.before, want.before);
  EXPECT_EQ(got.door_folder, want.door_folder);
  EXPECT_EQ(got.message_count, want.message_count);
  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (std::size_t i = 0; i < want.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got.entries[i].file_number, want.entries[i].file_number);
    EXPECT_EQ(got.entries[i].path, want.entries[i].path);
    EXPECT_TRUE(got.entries[i].identity == want.entries[i].identity);
    EXPECT_EQ(got.entries[i].message_number, want.entries[i].message_number);
    EXPECT_EQ(got.entries[i].posted_earlier, want.entries[i].posted_earlier);
  }
}

const char* name_of(IntentState state) {
  return state == IntentState::pending ? "pending" : "committed";
}

// What a record that cannot be trusted reads as: a pending one was cut off before the
// base changed; a committed one is damage.
IntentReading unreadable(IntentState state) {
  return state == IntentState::pending ? IntentReading::torn : IntentReading::damaged;
}

TEST(IntentRecord, ReadsBackAsWritten) {
  for (const IntentState state : {IntentState::pending, IntentState::committed}) {
    SCOPED_TRACE(name_of(state));
    const IntentRecord written = sample_record(state);
    Bytes bytes = encode_intent(written);
    IntentRecord read;
    ASSERT_EQ(decode_intent(bytes, read), IntentReading::sound);
    expect_same(read, written);

    // The file is rewritten in place and never shortened: what an older, longer
    // record left behind it does not count.
    bytes.insert(bytes.end(), 300, 0xAB);
    ASSERT_EQ(decode_intent(bytes, read), IntentReading::sound);
    expect_same(read, written);
  }
}

TEST(IntentRecord, ACutOrFlippedRecordIsTornWhenPendingAndDamagedWhenCommitted) {
  for (const IntentState state : {IntentState::pending, IntentState::committed}) {
    SCOPED_TRACE(name_of(state));
    const Bytes whole = encode_intent(sample_record(state));
    IntentRecord read;
    // From just past the state byte: shorter than that, the state was never written.
    for (std::size_t length = kIntentStateOffset + 1; length < whole.size(); ++length) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(decode_intent(cut, read), unreadable(state)) << "cut to " << length;
      EXPECT_TRUE(read.entries.empty());
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      // The state byte is read on its own; the three after it are padding.
      if (at >= kIntentStateOffset && at < kIntentStateOffset + 4) continue;
      Bytes flipped = whole;
      flipped[at] ^= 0x10;
      EXPECT_EQ(decode_intent(flipped, read), unreadable(state)) << "byte " << at << " flipped";
    }
  }
}

TEST(IntentRecord, AnEmptyFileOrAStateOfZeroIsClear) {
  Bytes cleared = encode_intent(sample_record(IntentState::committed));
  cleared[kIntentStateOffset] = 0;  // as a run clears it
  const Bytes cases[] = {{}, {'V', 'X', 'J'}, Bytes(5, 0), cleared};
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    IntentRecord read = sample_record(IntentState::pending);
    EXPECT_EQ(decode_intent(bytes, read), IntentReading::clear);
    EXPECT_EQ(read.state, IntentState::clear);
    EXPECT_TRUE(read.entries.empty());
  }
}

TEST(IntentRecovery, IsDecidedFromTheRecordAndTheSizesFound) {
  const std::string names[3] = {"SFMSG05.PTR", "SFMSG05.IDX", "SFMSG05.DAT"};
  // Two messages into a base of two; the .DAT's most is two messages of 12 blocks and
  // their zero blocks.
  IntentRecord pending;
  pending.state = IntentState::pending;
  pending.message_count = 2;
  pending.before = {{true, 512}, {true, 32}, {true, 1280}};
  IntentRecord into_nothing = pending;
  into_nothing.before = {};
  IntentRecord committed = pending;
  committed.state = IntentState::committed;

  using Action = Recovery::Action;
  struct Case {
    const char* name;
    const IntentRecord& record;
    BaseSizes now;
    Action action;
    const char* reason;  // a part of it: the file named
  };
  const Case cases[] = {
      {"nothing appended yet", pending, {{true, 512}, {true, 32}, {true, 1280}}, Action::cut_back, ""},
      {"all a run of two can add", pending, {{true, 1024}, {true, 64}, {true, 1280 + 2 * 13 * 128}},
       Action::cut_back, ""},
      {"some appended, not whole", pending, {{true, 700}, {true, 32}, {true, 1300}}, Action::cut_back, ""},
      {"files the run created", into_nothing, {{true, 256}, {false, 0}, {true, 512}}, Action::cut_back, ""},
      {"PTR smaller than before", pending, {{true, 511}, {true, 32}, {true, 1280}}, Action::refuse,
       "SFMSG05.PTR is 511 bytes"},
      {"IDX past what two add", pending, {{true, 512}, {true, 65}, {true, 1280}}, Action::refuse,
       "SFMSG05.IDX is 65 bytes"},
      {"DAT past what two add", pending, {{true, 512}, {true, 32}, {true, 1280 + 2 * 13 * 128 + 1}},
       Action::refuse, "SFMSG05.DAT is 4609 bytes"},
      {"DAT gone", pending, {{true, 512}, {true, 32}, {false, 0}}, Action::refuse,
       "SFMSG05.DAT is missing"},
      {"a created PTR past what two add", into_nothing, {{true, 513}, {false, 0}, {false, 0}},
       Action::refuse, "SFMSG05.PTR is 513 bytes"},
      {"committed, whatever the sizes", committed, {{false, 0}, {true, 9}, {true, 99999}},
       Action::finish_removals, ""},
      {"clear", IntentRecord{}, {}, Action::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recovery recovery = decide_recovery(c.record, c.now, names);
    EXPECT_EQ(recovery.action, c.action);
    if (c.action == Action::refuse) {
      EXPECT_NE(recovery.reason.find(c.reason), std::string::npos) << recovery.reason;
    } else {
      EXPECT_EQ(recovery.reason, "");
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

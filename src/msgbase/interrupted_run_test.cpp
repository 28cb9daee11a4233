/*
 * Checks how a run judges the bytes an interrupted run left in the base, one stage at a time. The
 * first two tests feed file contents to find_our_append(), the next two hand ready-made
 * FoundAppend values to decide_recovery(), and the last drives find_interrupted_run() over files
 * in memory through a reader that logs what it is asked. The expected values rest on the plans
 * that planned() and sample_record() build, so the byte patterns used here have to match those
 * plans.
 */
#include "msgbase/interrupted_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "msgbase/intent_samples.h"

namespace veldrix::msgbase {
namespace {

using Kind = FoundAppend::Kind;
using samples::Bytes;
using samples::pattern;
using samples::planned;
using samples::sample_record;

// Sets different file tails against one plan of ten blocks. The expected length counts only bytes
// that a checksum vouches for, so it stops at the last chunk end that matched, even where more
// bytes follow.
TEST(IntentRecovery, FindsTheRunsOwnBytesByTheirChecksums) {
  // A ragged start, so that chunks end at records and at sectors both.
  const std::uint64_t start = 1000;
  const Bytes ours = pattern(10 * kBlockSize, 9);
  const PlannedAppend append = planned(start, kBlockSize, ours);
  // A different seed from the one for `ours`, so that this block does not match the planned
  // checksums and stands for another writer's.
  const Bytes other = pattern(kBlockSize, 200);
  auto after = [&](const Bytes& a, const Bytes& b = {}) {
    Bytes bytes = a;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bytes;
  };
  // The file starts at 1000 and 1536 is 3 * 512, so these 536 bytes stop exactly at a sector's
  // end. A chunk ends there too, which lets the torn piece be recognised in full as the run's.
  const Bytes first_part(ours.begin(), ours.begin() + (1536 - 1000));  // torn at a sector
  const Bytes first_records(ours.begin(), ours.begin() + 3 * kBlockSize);
  // No chunk ends five bytes into the fourth block, so no checksum covers those five bytes. The
  // three blocks before them still count, hence unsure with a length of three blocks.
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
    // A missing file gets size 0, which is below the recorded 1000. That is why the second case
    // expects shrunk and not an empty append.
    const FileSize now{c.exists, c.exists ? start + c.bytes.size() : 0};
    // find_our_append() takes at most the planned length. With all ten blocks and the board's one
    // behind them, this span holds ten blocks and only `now` shows that an eleventh exists.
    const std::span<const std::uint8_t> seen =
        std::span(c.bytes).first(std::min<std::size_t>(c.bytes.size(), ours.size()));
    const FoundAppend found = find_our_append(append, kBlockSize, now, seen, false);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.ours_length, c.ours_length) << c.name;
  }
  // A base smaller than before was cut by someone else; a file the run was to create
  // holds nothing of anyone's.
  EXPECT_EQ(find_our_append(append, kBlockSize, {true, start - 16}, {}, false).kind, Kind::shrunk);
  // With a recorded size of 0 the file's existence is the only trace. Still missing means that the
  // run never got to it; present and empty means that the run made it, so it is ours with no
  // bytes, and anything_past has to be set for the cut to include it.
  const PlannedAppend into_nothing = planned(0, kBlockSize, ours);
  EXPECT_EQ(find_our_append(into_nothing, kBlockSize, {false, 0}, {}, false).kind, Kind::nothing_ours);
  const FoundAppend made = find_our_append(into_nothing, kBlockSize, {true, 0}, {}, false);
  EXPECT_EQ(made.kind, Kind::ours);
  EXPECT_TRUE(made.anything_past) << "a file the run was to create";
}

// Another writer's post shows by a whole record of its own: a lost sector, read as
// zeros, is no one's post, and blocks alone never tell one.
TEST(IntentRecovery, TellsAnotherWritersPostByAWholeRecordOrBytesPastThePlan) {
  // The plan is three headers long and starts on a sector boundary. Each row below has at least
  // one byte past this size, which is why the loop can expect anything_past throughout, whoever
  // wrote the bytes.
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
  // The run's header number `k`, counted from 0. It must be placed at its own position in the
  // tail, since checksums are compared by place: header(2) goes behind two headers' worth of
  // zeros.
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
    // The size comes from the unclipped bytes. In the last row `seen` equals `ours` exactly, so
    // the extra zero byte shows only through this size; it counts as another's post even though it
    // is zero and records do not tell posts there.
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
  // The fields are given by position: kind, ours_length, anything_past, other_post. This value
  // means that bytes follow, none match the run's checksums, and yet no other writer's post shows.
  const FoundAppend zeros{Kind::nothing_ours, 0, true, false};
  const FoundAppend torn_dat{Kind::ours_then_other, 512, true, false};  // then a lost sector
  const FoundAppend all_dat{Kind::ours, dat, true, false};
  const FoundAppend part_record{Kind::unsure, 0, true, false};
  // No row sets other_post, so the checksums do not decide. Kinds that would refuse beside a
  // board's post, such as ours_then_other or unsure, are cut back here, and even unmatched zeros
  // make some_ours true.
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
      // The cut follows anything_past alone, not the kind: a tail of zeros is cut as well, while a
      // file with nothing past its size is left as it is.
      EXPECT_EQ(recovery.cut[i], found[i].anything_past) << c.name << ", file " << i;
    }
  }
  // A shrunk file refuses even though no other post shows and the blocks are all there. Cutting
  // back to the recorded size is no answer for a file that is already shorter than that.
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
  // other_post is what moves decide_recovery() to judging file by file. Each row of the table
  // below sets it in at least one file; without it the row would fall under the rules of the test
  // before.
  const FoundAppend board{Kind::nothing_ours, 0, true, true};  // the board's header first
  const FoundAppend some_dat{Kind::ours, 128, true};
  const FoundAppend all_dat{Kind::ours, dat, true};
  const FoundAppend all_ptr{Kind::ours, ptr, true};
  const FoundAppend all_ptr_then_board{Kind::ours_then_other, ptr, true, true};
  const FoundAppend some_idx{Kind::ours, 16, true};
  using Action = Recovery::Action;
  // The rows follow the order blocks, headers, index records. An index record that matches without
  // the blocks that should precede it therefore refuses here, although the same find with no other
  // post is simply cut back.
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
    // A refusal is checked by its reason only, so the cut flags in those rows are placeholders.
    // The reason is matched in part, which leaves the rest of the wording free to change.
    if (c.action == Action::refuse) {
      EXPECT_NE(recovery.reason.find(c.reason), std::string::npos) << c.name << ": " << recovery.reason;
      continue;
    }
    // The file with the board's bytes must stay uncut. In the last row .PTR and .DAT are cut while
    // .IDX, which holds the board's record, is left alone.
    EXPECT_EQ(recovery.cut[kPtr], c.cut_ptr) << c.name;
    EXPECT_EQ(recovery.cut[kIdx], c.cut_idx) << c.name;
    EXPECT_EQ(recovery.cut[kDat], c.cut_dat) << c.name;
  }
  // All of the run's bytes are in, whole, and the board posted after them: its
  // messages count as posted.
  const std::uint64_t idx = pending.appends[kIdx].length;
  // One file with other_post is enough, here .IDX, as long as each of the three holds its full
  // planned length. Cutting now would remove bytes that the board's post already lies behind.
  const FoundAppend whole_then_board[kBaseFiles] = {
      {Kind::ours, ptr, true}, {Kind::ours_then_other, idx, true, true}, {Kind::ours_then_other, dat, true}};
  EXPECT_EQ(decide_recovery(pending, whole_then_board, names).action, Action::finish_removals);
  // The same whole bytes without a board's post are cut back, so completeness alone never counts
  // as posted for a pending record.
  const FoundAppend whole[kBaseFiles] = {{Kind::ours, ptr, true}, {Kind::ours, idx, true}, {Kind::ours, dat, true}};
  EXPECT_EQ(decide_recovery(pending, whole, names).action, Action::cut_back) << "as before the commit point";
  // For a committed record the finds do not matter: even a stray byte of ours followed by
  // another's leads to the removals. The same array with a default record asks for nothing.
  const FoundAppend anything[kBaseFiles] = {{Kind::ours_then_other, 1}, {}, {}};
  EXPECT_EQ(decide_recovery(sample_record(IntentState::committed), anything, names).action,
            Action::finish_removals);
  EXPECT_EQ(decide_recovery(IntentRecord{}, anything, names).action, Action::none);
}

// What find_interrupted_run() hands find_our_append(): each file from its recorded
// size on, as far as the plan reaches, read only where something lies past that size;
// a missing file as missing, not as an empty one.
TEST(IntentRecovery, AnInterruptedRunIsReadFromEachRecordedSizeAsFarAsItsPlan) {
  struct Asked {
    std::size_t kind;
    std::uint64_t offset;
    std::size_t length;
    bool operator==(const Asked&) const = default;
  };
  // The bytes in memory, each read told; the reads of file `failing` fail when `error`
  // is given.
  class ToldReads final : public BaseFileReader {
   public:
    explicit ToldReads(const BaseFilesInMemory& files, int error = 0, std::size_t failing = kPtr)
        : files_(files), error_(error), failing_(failing) {}
    // Logs the request before it may fail, and returns the errno negated as the interface demands.
    // The log is mutable because read_at() is const.
    long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const override {
      asked.push_back({kind, offset, into.size()});
      return error_ != 0 && kind == failing_ ? -error_ : files_.read_at(kind, offset, into);
    }
    mutable std::vector<Asked> asked;

   private:
    const BaseFilesInMemory& files_;
    int error_;
    std::size_t failing_;
  };
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  // sample_record() plans its appends over these patterns, from 512, 32 and 1280 bytes.
  const IntentRecord pending = sample_record(IntentState::pending);
  const Bytes our_headers = pattern(2 * kHeaderSize, 1);
  const Bytes our_index = pattern(2 * kIndexSize, 2);
  // All of the run's headers, then the board's; its index records torn in the second;
  // nothing past the blocks.
  const Bytes ptr = joined({pattern(512, 60), our_headers, pattern(kHeaderSize, 90)});
  const Bytes idx = joined({pattern(32, 61), Bytes(our_index.begin(), our_index.begin() + 24)});
  const Bytes dat = pattern(1280, 62);
  // Holds spans, not copies, so the three byte vectors must outlive it, as it must outlive the
  // readers that refer to it.
  const BaseFilesInMemory files(ptr, idx, dat);
  const ToldReads reads(files);
  FoundAppend found[kBaseFiles];
  ASSERT_FALSE(find_interrupted_run(pending, files.sizes(), reads, found));
  EXPECT_EQ(found[kPtr].kind, Kind::ours_then_other);
  EXPECT_EQ(found[kPtr].ours_length, our_headers.size());
  EXPECT_TRUE(found[kPtr].other_post) << "bytes past the plan's end";
  EXPECT_EQ(found[kIdx].kind, Kind::unsure);
  // 24 bytes follow the recorded 32: one whole index record that matches, then a piece too short
  // for a second.
  EXPECT_EQ(found[kIdx].ours_length, kIndexSize);
  EXPECT_EQ(found[kDat].kind, Kind::nothing_ours);
  EXPECT_FALSE(found[kDat].anything_past);
  // .PTR holds three headers past 512 but only the planned two are asked for. .IDX is asked for
  // the 24 bytes it has, less than its plan, and .DAT ends at its recorded 1280, so it is not read
  // at all.
  const std::vector<Asked> asked = {{kPtr, 512, our_headers.size()}, {kIdx, 32, 24}};
  EXPECT_EQ(reads.asked, asked);

  // A .DAT that the run was to create.
  IntentRecord creating = pending;
  creating.appends[kDat] = planned(0, kBlockSize, pattern(7 * kBlockSize, 3));
  // Only the sizes change; the reader still holds the old .DAT bytes. With nothing past a recorded
  // size of 0, missing and empty are told apart by the `exists` flag alone.
  BaseSizes sizes = files.sizes();
  sizes[kDat] = {};
  ASSERT_FALSE(find_interrupted_run(creating, sizes, files, found));
  EXPECT_EQ(found[kDat].kind, Kind::nothing_ours) << "missing";
  EXPECT_FALSE(found[kDat].anything_past) << "missing";
  sizes[kDat] = {true, 0};
  ASSERT_FALSE(find_interrupted_run(creating, sizes, files, found));
  EXPECT_EQ(found[kDat].kind, Kind::ours) << "made empty";
  EXPECT_TRUE(found[kDat].anything_past) << "made empty";

  // A failed read names its file.
  for (const std::size_t kind : {kPtr, kIdx}) {
    const ToldReads failing(files, EIO, kind);
    const BaseReadFailure failed = find_interrupted_run(pending, files.sizes(), failing, found);
    EXPECT_EQ(failed.error, EIO);
    EXPECT_EQ(failed.file, kind);
  }
}

}  // namespace
}  // namespace veldrix::msgbase

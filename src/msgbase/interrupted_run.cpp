/*
 * Decides what to do about a run that stopped before clearing its intent record.
 * find_interrupted_run() reads what each base file holds past its recorded size and compares it
 * with the planned checksums; decide_recovery() then weighs the three findings together. It
 * chooses to finish the removals, to cut the files back, or to refuse with a reason when another
 * writer's data may be at stake. Nothing here changes a file: the caller acts on the returned
 * Recovery.
 */
#include "msgbase/interrupted_run.h"

#include <algorithm>
#include <vector>

#include "common/formatted.h"
#include "msgbase/chunk_sums.h"

namespace veldrix::msgbase {
namespace {

// Whether a whole record of `after`, counted from the recorded size, is another
// writer's: not the run's own (every chunk of it matching) and not all zeros.
bool holds_other_record(const PlannedAppend& planned, std::uint64_t record_size,
                        std::span<const std::uint8_t> after) {
  // One record may span several chunks: a 200-byte record appended at offset 400 is split at file
  // offset 512 into chunks 0 to 112 and 112 to 200. Chunk and sum index advance together, even
  // after a mismatch, so the next record starts at its own sums.
  ChunkWalk chunk(planned.before.size, record_size, planned.length);
  std::size_t k = 0;
  // A part record at the end is not looked at, as it proves no finished post.
  for (std::uint64_t record = 0; record + record_size <= after.size(); record += record_size) {
    bool ours = true;
    for (; !chunk.done() && chunk.end() <= record + record_size; chunk.next(), ++k) {
      const auto part = after.subspan(chunk.begin(), chunk.end() - chunk.begin());
      ours = ours && chunk_sum(part) == planned.chunk_sums[k];
    }
    // Zeros are what a power cut can leave where a file grew before its data reached the disk, so
    // they do not count as someone's post.
    if (!ours && !all_zero(after.subspan(record, record_size))) return true;
  }
  return false;
}

// Matches chunks from the recorded size on and stops at the first that differs. With 512 bytes
// before and two planned chunks of 128, a size of 740 leaves 228 bytes: the first chunk matches,
// the second is incomplete, and the result is unsure with 128 bytes ours.
FoundAppend match_our_append(const PlannedAppend& planned, std::uint64_t record_size,
                             const FileSize& now, std::span<const std::uint8_t> after) {
  const std::uint64_t start = planned.before.size;
  // A file that the run was creating when it stopped, before it wrote to it.
  if (!planned.before.exists && now.exists && now.size == 0) return {FoundAppend::Kind::ours, 0};
  if (planned.before.exists && (!now.exists || now.size < start)) return {FoundAppend::Kind::shrunk, 0};
  if (!now.exists || now.size <= start) return {};
  const std::uint64_t there = std::min<std::uint64_t>(now.size - start, after.size());
  std::uint64_t ours = 0;  // matched so far, from the start
  ChunkWalk chunk(start, record_size, planned.length);
  for (std::size_t k = 0; !chunk.done() && chunk.end() <= there; ++k, chunk.next()) {
    if (chunk_sum(after.subspan(chunk.begin(), chunk.end() - chunk.begin())) != planned.chunk_sums[k]) {
      if (ours == 0) return {};
      return {FoundAppend::Kind::ours_then_other, ours};
    }
    ours = chunk.end();
  }
  // The file ends just where the matching ends. This may be short of the planned length, when the
  // run stopped between two chunks.
  if (now.size == start + ours) return {FoundAppend::Kind::ours, ours};
  if (ours == planned.length) return {FoundAppend::Kind::ours_then_other, ours};
  return {FoundAppend::Kind::unsure, ours};
}

// A pending record where no file shows another writer's post: every byte past the
// recorded sizes is the interrupted run's, whatever a power cut made of it.
Recovery cut_back_everything(const FoundAppend (&found)[kBaseFiles]) {
  // The kind of each finding is ignored here: even ours_then_other is cut, since without another
  // post the differing bytes are a torn write.
  Recovery recovery;
  recovery.action = Recovery::Action::cut_back;
  for (const std::size_t i : kWriteOrder) {
    recovery.cut[i] = found[i].anything_past;
    recovery.some_ours = recovery.some_ours || found[i].anything_past;
  }
  return recovery;
}

// The reason a file refuses recovery where another writer posted, or null when it does not.
const char* refusal_of(const FoundAppend& file, bool earlier_whole) {
  if (file.kind == FoundAppend::Kind::ours_then_other) {
    return "holds the interrupted run's bytes followed by bytes that it did not write (the board "
           "posted after it)";
  }
  // The parenthesis is left open for decide_recovery(), which adds the recorded size and closes
  // it.
  if (file.kind == FoundAppend::Kind::shrunk) return "is smaller than the interrupted run found it (";
  if (file.kind == FoundAppend::Kind::unsure) {
    return "ends in a part of a record that cannot be told as the interrupted run's or another "
           "writer's";
  }
  // Files are written in kWriteOrder, so bytes in a later file while an earlier one is incomplete
  // contradict how a run proceeds.
  if (file.ours_length > 0 && !earlier_whole) {
    return "seems to hold the interrupted run's bytes, but the files that it writes first do not";
  }
  return nullptr;
}

}  // namespace

FoundAppend find_our_append(const PlannedAppend& planned, std::uint64_t record_size,
                            const FileSize& now, std::span<const std::uint8_t> after,
                            bool records_tell_posts) {
  FoundAppend found = match_our_append(planned, record_size, now, after);
  const std::uint64_t start = planned.before.size;
  // True also for a file that the run created and left empty, which has to be undone although it
  // holds no bytes.
  found.anything_past = now.exists && (!planned.before.exists || now.size > start);
  // Growth beyond the plan is proof enough: with 256 bytes planned after 512, a size of 800 means
  // that someone else wrote at least 32. Records are compared only when the growth fits the plan.
  found.other_post = now.exists && now.size > start &&
                     (now.size - start > planned.length ||
                      (records_tell_posts && holds_other_record(planned, record_size, after)));
  return found;
}

long BaseFilesInMemory::read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const {
  const std::span<const std::uint8_t> file = files_[kind];
  // The offset is clamped before it is narrowed, so one past the end gives a count of 0 and not a
  // wrapped position.
  const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, file.size()));
  const std::size_t count = std::min(file.size() - from, into.size());
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(from), count, into.begin());
  return static_cast<long>(count);
}

BaseSizes BaseFilesInMemory::sizes() const {
  BaseSizes sizes;
  // Files in memory count as existing even when they have no bytes.
  for (std::size_t i = 0; i < kBaseFiles; ++i) sizes[i] = {true, files_[i].size()};
  return sizes;
}

BaseReadFailure find_interrupted_run(const IntentRecord& record, const BaseSizes& now,
                                     const BaseFileReader& files, FoundAppend (&found)[kBaseFiles]) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const PlannedAppend& planned = record.appends[i];
    std::vector<std::uint8_t> after;
    if (now[i].exists && now[i].size > planned.before.size) {
      // No more than the planned length is read, however much the board has added since. The size
      // test above keeps the subtraction from wrapping.
      after.resize(static_cast<std::size_t>(std::min(now[i].size - planned.before.size, planned.length)));
      const long got = files.read_at(i, planned.before.size, after);
      if (got < 0) return {static_cast<int>(-got), i};
      // After a short read only the bytes really obtained are compared.
      after.resize(static_cast<std::size_t>(got));
    }
    // For .DAT the contents are not taken as a sign of another post; only growth beyond the plan
    // is.
    found[i] = find_our_append(planned, kRecordSizes[i], now[i], after, i != kDat);
  }
  return {};
}

Recovery decide_recovery(const IntentRecord& record, const FoundAppend (&found)[kBaseFiles],
                         const std::string (&base_names)[kBaseFiles]) {
  Recovery recovery;
  // The posts are already synced, so the findings are not consulted and later posts by the board
  // do not matter.
  if (record.state == IntentState::committed) {
    recovery.action = Recovery::Action::finish_removals;
    return recovery;
  }
  if (record.state != IntentState::pending) return recovery;
  bool all_whole = true;
  bool other_after = false;
  bool other_post = false;
  bool shrunk = false;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    all_whole = all_whole && found[i].ours_length == record.appends[i].length &&
                (found[i].kind == FoundAppend::Kind::ours || found[i].kind == FoundAppend::Kind::ours_then_other);
    other_after = other_after || found[i].kind == FoundAppend::Kind::ours_then_other;
    other_post = other_post || found[i].other_post;
    shrunk = shrunk || found[i].kind == FoundAppend::Kind::shrunk;
  }
  // Must come before the checks below, which would refuse some files that a power cut merely tore.
  if (!other_post && !shrunk) return cut_back_everything(found);
  // Every append is complete and the board wrote after it, so the messages are posted and cutting
  // back would destroy the board's own. The run is finished as if it had been committed.
  if (all_whole && other_after) {
    recovery.action = Recovery::Action::finish_removals;
    recovery.some_ours = true;
    return recovery;
  }
  recovery.action = Recovery::Action::cut_back;
  // The first file in the order has none before it to contradict it.
  bool earlier_whole = true;
  for (const std::size_t i : kWriteOrder) {
    const FoundAppend& file = found[i];
    if (const char* why = refusal_of(file, earlier_whole)) {
      recovery.reason = formatted("%s %s", base_names[i].c_str(), why);
      if (file.kind == FoundAppend::Kind::shrunk) {
        recovery.reason += formatted("%llu bytes): someone else cut it",
                                     static_cast<unsigned long long>(record.appends[i].before.size));
      }
      recovery.action = Recovery::Action::refuse;
      // Cut flags set for files earlier in the order remain in the result, so the action has to be
      // looked at before them.
      return recovery;
    }
    // A file with none of the run's bytes is left alone. If the first file holds the whole append
    // and the second only another writer's bytes, the first is cut; any bytes of ours in the third
    // then lead to a refusal.
    recovery.cut[i] = file.kind == FoundAppend::Kind::ours;
    recovery.some_ours = recovery.some_ours || file.ours_length > 0;
    earlier_whole = earlier_whole && file.ours_length == record.appends[i].length;
  }
  return recovery;
}

// The text states that nothing was changed, so it fits only where the base and the record have
// been left as they were.
std::string way_out_text(std::int16_t conference) {
  return formatted("changed nothing; look at the base with `veldrix-base check %d`, then `veldrix "
                   "--forget-interrupted-run` in a door folder of the conference clears the record so "
                   "that runs go on (the interrupted run's queue files are then posted again)",
                   static_cast<int>(conference));
}

}  // namespace veldrix::msgbase

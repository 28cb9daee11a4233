// The intent record's reader and the recovery decision on any record file and any
// base bytes after it. The first input byte says where slot 0's bytes end and slot
// 1's begin; the last third of the input stands for what follows each file's
// recorded size. A sound record must encode back to itself; where no file shows
// another writer's post, recovery cuts back exactly the files that hold anything past
// their recorded size, and where one does, only over bytes that it found to be the
// interrupted run's, all the way to the file's end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"

namespace {

using namespace veldrix::msgbase;

std::vector<std::uint8_t> record_file(std::span<const std::uint8_t> input) {
  if (input.empty()) return {};
  const std::size_t split = 1 + input[0] * (input.size() - 1) / 256;
  std::vector<std::uint8_t> file(input.begin() + 1, input.begin() + static_cast<std::ptrdiff_t>(split));
  if (split < input.size()) {
    file.resize(static_cast<std::size_t>(slot_offset(1)), 0);
    file.insert(file.end(), input.begin() + static_cast<std::ptrdiff_t>(split), input.end());
  }
  return file;
}

void check_round_trip(const IntentFile& found) {
  const IntentFile again = read_intent(encode_intent(found.record));
  FUZZ_CHECK(again.reading == IntentFile::Reading::sound);
  FUZZ_CHECK(again.record.sequence == found.record.sequence);
  FUZZ_CHECK(again.record.state == found.record.state);
  FUZZ_CHECK(again.record.folders.size() == found.record.folders.size());
  for (std::size_t i = 0; i < kBaseFiles; ++i) FUZZ_CHECK(again.record.appends[i] == found.record.appends[i]);
}

void check_recovery(const IntentRecord& record, std::span<const std::uint8_t> tail) {
  FoundAppend found[kBaseFiles];
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const PlannedAppend& planned = record.appends[i];
    const std::span<const std::uint8_t> after = tail.first(std::min<std::size_t>(tail.size(), planned.length));
    const FileSize now{true, planned.before.size + tail.size()};
    found[i] = find_our_append(planned, kRecordSizes[i], now, after, i != kDat);
    FUZZ_CHECK(found[i].ours_length <= planned.length);
  }
  const std::string names[kBaseFiles] = {"PTR", "IDX", "DAT"};
  const Recovery recovery = decide_recovery(record, found, names);
  bool other_post = false;
  for (const FoundAppend& file : found) other_post = other_post || file.other_post;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (recovery.action == Recovery::Action::cut_back && !other_post) {
      FUZZ_CHECK(recovery.cut[i] == found[i].anything_past);
      continue;
    }
    if (!recovery.cut[i]) continue;
    FUZZ_CHECK(found[i].kind == FoundAppend::Kind::ours);
    FUZZ_CHECK(found[i].ours_length == tail.size());  // nothing of another writer's after it
  }
  if (recovery.action == Recovery::Action::refuse) FUZZ_CHECK(!recovery.reason.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t record_part = size - size / 3;
  const IntentFile found = read_intent(record_file(input.first(record_part)));
  if (found.reading == IntentFile::Reading::damaged) FUZZ_CHECK(!found.damage.empty());
  if (found.reading != IntentFile::Reading::sound) return 0;
  FUZZ_CHECK(found.free_slot != found.slot || found.record.state == IntentState::clear);
  check_round_trip(found);
  if (found.record.state == IntentState::pending) check_recovery(found.record, input.subspan(record_part));
  return 0;
}

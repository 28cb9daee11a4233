#include "msgbase/intent_journal.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "msgbase/chunk_sums.h"

namespace veldrix::msgbase {
namespace {

// What a slot without a record is scanned in for a byte that is not zero.
constexpr std::size_t kScanChunk = 4096;

// Slot `slot` of the record file as read_slot() judges it, from as few of its bytes as
// that takes: the head, and for a record as many bytes as its head gives it; for a
// slot that starts with zeros, the first chunk after them that holds a byte that is not.
// (In 32 bits: two slots' offsets fit, and the DOS program's 64-bit sums cost code.)
int read_slot_bytes(dosfs::RecordFile& file, std::size_t slot, std::vector<std::uint8_t>& bytes) {
  constexpr auto kSpan = static_cast<std::uint32_t>(kIntentSlotSpan);
  const std::uint32_t start = static_cast<std::uint32_t>(slot) * kSpan;
  std::uint32_t at = 0;  // in the slot, where the next read starts
  int error = 0;
  // Appends what the file holds of the slot's next `count` bytes: false at its end.
  const auto read_on = [&](std::uint32_t count) {
    const std::size_t had = bytes.size();
    bytes.resize(had + count);
    const long got = file.read_at(start + at, std::span(bytes).subspan(had));
    const auto taken = static_cast<std::uint32_t>(got < 0 ? 0 : got);
    error = got < 0 ? static_cast<int>(-got) : 0;
    bytes.resize(had + taken);
    at += taken;
    return taken == count;
  };
  bytes.clear();
  if (!read_on(kIntentHeadSize)) return error;
  if (std::equal(kIntentMagic.begin(), kIntentMagic.end(), bytes.begin())) {
    const std::uint32_t length = get_u32(bytes, kIntentLengthOffset);
    if (length > kIntentHeadSize && length <= kSpan) read_on(length - kIntentHeadSize);
    return error;  // else the head tells
  }
  // Zeros tell only that they are zeros: each chunk of them is let go.
  while (at < kSpan && all_zero(bytes)) {
    bytes.resize(kIntentHeadSize);
    if (!read_on(std::min<std::uint32_t>(kScanChunk, kSpan - at))) break;
  }
  return error;
}

}  // namespace

int read_intent_file(dosfs::RecordFile& file, IntentFile& found, bool& empty) {
  std::uint8_t past_the_slots[1];
  const long past = file.read_at(kMaxIntentSize, past_the_slots);
  if (past != 0) return past < 0 ? static_cast<int>(-past) : EFBIG;  // no record file of ours
  std::vector<std::uint8_t> slots[2];
  for (std::size_t slot = 0; slot < 2; ++slot) {
    if (const int error = read_slot_bytes(file, slot, slots[slot])) return error;
  }
  empty = slots[0].empty() && slots[1].empty();
  found = read_intent(slots[0], slots[1]);
  return 0;
}

dosfs::Error IntentJournal::read(bool for_writing, IntentFile& found) {
  const dosfs::Error open_error = file_.open_existing(base_.intent.host_path, for_writing);
  if (open_error == ENOENT) return 0;
  if (open_error != 0) return open_error;
  bool empty = true;
  if (const int error = read_intent_file(file_, found, empty)) return error;
  sound_ = found.reading != IntentFile::Reading::damaged && !empty && found.next_sequence > 1;
  newest_slot_ = found.slot;
  free_slot_ = found.free_slot;
  next_sequence_ = found.next_sequence;
  return 0;
}

dosfs::Failure IntentJournal::open_or_create(unsigned mode) {
  bool created = false;
  if (const dosfs::Error error = file_.open_or_create(base_.intent.host_path, mode, created)) {
    return {error, base_.intent.shown()};
  }
  if (created) {
    if (const int error = dosfs::sync_folder(base_.folder)) return {error, base_.folder};
  }
  return {};
}

dosfs::Failure IntentJournal::write(IntentRecord& record) {
  const std::string& shown = base_.intent.shown();
  record.sequence = next_sequence_;
  const std::vector<std::uint8_t> bytes = encode_intent(record);
  if (bytes.size() > kIntentSlotSpan) return {EFBIG, shown};
  if (const int error = file_.write_at(slot_offset(free_slot_), bytes)) return {error, shown};
  if (const int error = file_.sync()) return {error, shown};
  // Written whole and on disk: this slot is now the newest.
  sound_ = true;
  newest_slot_ = free_slot_;
  free_slot_ = 1 - free_slot_;
  ++next_sequence_;
  return {};
}

dosfs::Failure IntentJournal::write_state(IntentState state) {
  if (!file_.is_open() || !sound_) return {};  // no record, nothing to clear
  const std::uint8_t byte[] = {static_cast<std::uint8_t>(state)};
  int error = file_.write_at(slot_offset(newest_slot_) + kIntentStateOffset, byte);
  if (error == 0) error = file_.sync();
  return {error, base_.intent.shown()};
}

int IntentJournal::clear() {
  if (!file_.is_open()) return 0;
  const int error = file_.cut_back(0);
  return error != 0 ? error : file_.sync();
}

}  // namespace veldrix::msgbase

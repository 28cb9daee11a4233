#include "msgbase/intent.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "common/formatted.h"
#include "common/little_endian.h"
#include "intake/queue_name.h"
#include "msgbase/chunk_sums.h"
#include "msgbase/plan.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = kIntentMagic;
// The single record of earlier versions, at the start of the file.
constexpr std::array<std::uint8_t, 4> kOldMagic{'V', 'X', 'J', '1'};

namespace head {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kState = kIntentStateOffset;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kLength = kIntentLengthOffset;
inline constexpr std::size_t kSequence = 16;
inline constexpr std::size_t kMessageCount = 24;
inline constexpr std::size_t kFolderCount = 26;
inline constexpr std::size_t kExisted = 28;
inline constexpr std::size_t kSizesBefore = 32;
inline constexpr std::size_t kLengths = 56;
inline constexpr std::size_t kSize = kIntentHeadSize;
static_assert(kLengths + 8 * kBaseFiles == kSize);
}  // namespace head

namespace folder {
inline constexpr std::size_t kDevice = 0;
inline constexpr std::size_t kInode = 8;
inline constexpr std::size_t kPathLength = 16;
inline constexpr std::size_t kEntryCount = 18;
inline constexpr std::size_t kFixedSize = 20;
}  // namespace folder

namespace entry {
inline constexpr std::size_t kFileNumber = 0;
inline constexpr std::size_t kFlags = 2;
inline constexpr std::size_t kNameLength = 3;
inline constexpr std::size_t kDevice = 8;
inline constexpr std::size_t kInode = 16;
inline constexpr std::size_t kSize = 24;
inline constexpr std::size_t kSeconds = 32;
inline constexpr std::size_t kNanoseconds = 40;
inline constexpr std::size_t kMessageNumber = 44;
inline constexpr std::size_t kFixedSize = 48;
static_assert(kMessageNumber + 4 == kFixedSize);
}  // namespace entry

constexpr std::uint8_t kPostedEarlier = 1;

// A slot's own checksum, by which a torn write of it shows.
std::uint32_t checksum(std::span<const std::uint8_t> bytes) { return chunk_sum(bytes); }

// Puts a slot's parts in turn into its bytes, sized for all of them at once.
class SlotWriter {
 public:
  explicit SlotWriter(std::span<std::uint8_t> slot) : slot_(slot) {}

  void put(std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), slot_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += bytes.size();
  }
  void put(const std::string& text) {
    std::copy(text.begin(), text.end(), slot_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ += text.size();
  }
  void put_u32(std::uint32_t value) {
    veldrix::put_u32(slot_, at_, value);
    at_ += 4;
  }

 private:
  std::span<std::uint8_t> slot_;
  std::size_t at_ = 0;
};

void encode_entry(SlotWriter& into, const QueueEntry& item) {
  std::array<std::uint8_t, entry::kFixedSize> fixed{};
  put_u16(fixed, entry::kFileNumber, static_cast<std::uint16_t>(item.file_number));
  fixed[entry::kFlags] = item.posted_earlier ? kPostedEarlier : 0;
  fixed[entry::kNameLength] = static_cast<std::uint8_t>(item.name.size());
  put_u64(fixed, entry::kDevice, item.identity.device);
  put_u64(fixed, entry::kInode, item.identity.inode);
  put_u64(fixed, entry::kSize, item.identity.size);
  put_u64(fixed, entry::kSeconds, static_cast<std::uint64_t>(item.identity.modified_seconds));
  put_u32(fixed, entry::kNanoseconds, item.identity.modified_nanoseconds);
  put_u32(fixed, entry::kMessageNumber, item.message_number);
  into.put(fixed);
  into.put(item.name);
}

void encode_folder(SlotWriter& into, const QueueFolder& queue) {
  std::array<std::uint8_t, folder::kFixedSize> fixed{};
  put_u64(fixed, folder::kDevice, queue.identity.device);
  put_u64(fixed, folder::kInode, queue.identity.inode);
  put_u16(fixed, folder::kPathLength, static_cast<std::uint16_t>(queue.path.size()));
  put_u16(fixed, folder::kEntryCount, static_cast<std::uint16_t>(queue.entries.size()));
  into.put(fixed);
  into.put(queue.path);
  for (const QueueEntry& item : queue.entries) encode_entry(into, item);
}

// How long encode_intent() makes the record's slot, so that its bytes are sized once.
std::size_t encoded_size(const IntentRecord& record) {
  std::size_t size = head::kSize;
  for (const PlannedAppend& append : record.appends) size += 4 * append.chunk_sums.size();
  for (const QueueFolder& queue : record.folders) {
    size += folder::kFixedSize + queue.path.size();
    for (const QueueEntry& item : queue.entries) size += entry::kFixedSize + item.name.size();
  }
  return size;
}

// Reads the slot's parts in turn; each take fails once the slot is shorter than asked.
class SlotReader {
 public:
  explicit SlotReader(std::span<const std::uint8_t> bytes) : bytes_(bytes), at_(head::kSize) {}

  bool take(std::size_t length, std::span<const std::uint8_t>& part) {
    if (bytes_.size() - at_ < length) return false;
    part = bytes_.subspan(at_, length);
    at_ += length;
    return true;
  }
  bool take_text(std::size_t length, std::string& text) {
    std::span<const std::uint8_t> part;
    if (!take(length, part)) return false;
    text.assign(part.begin(), part.end());
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

bool decode_entry(SlotReader& reader, QueueEntry& item) {
  std::span<const std::uint8_t> fixed;
  if (!reader.take(entry::kFixedSize, fixed)) return false;
  item.file_number = get_u16(fixed, entry::kFileNumber);
  item.posted_earlier = (fixed[entry::kFlags] & kPostedEarlier) != 0;
  item.identity = {get_u64(fixed, entry::kDevice), get_u64(fixed, entry::kInode),
                   get_u64(fixed, entry::kSize),
                   static_cast<std::int64_t>(get_u64(fixed, entry::kSeconds)),
                   get_u32(fixed, entry::kNanoseconds)};
  item.message_number = get_u32(fixed, entry::kMessageNumber);
  return reader.take_text(fixed[entry::kNameLength], item.name);
}

bool decode_folder(SlotReader& reader, QueueFolder& queue) {
  std::span<const std::uint8_t> fixed;
  if (!reader.take(folder::kFixedSize, fixed)) return false;
  queue.identity = {get_u64(fixed, folder::kDevice), get_u64(fixed, folder::kInode)};
  if (!reader.take_text(get_u16(fixed, folder::kPathLength), queue.path)) return false;
  for (std::size_t count = get_u16(fixed, folder::kEntryCount); count > 0; --count) {
    QueueEntry item;
    if (!decode_entry(reader, item)) return false;
    queue.entries.push_back(std::move(item));
  }
  return true;
}

// Whether the appends' lengths fit the message count: each message adds one header,
// one index record and between 1 and kMaxBlocks + 1 blocks.
bool lengths_fit(const IntentRecord& record) {
  // At most kLastQueueFile, so that the products below stay far from 32 bits.
  const auto count = static_cast<std::uint32_t>(record.message_count);
  const std::uint64_t dat = record.appends[kDat].length;
  if (record.state != IntentState::pending) return true;
  return count >= 1 && count <= kLastQueueFile &&
         record.appends[kPtr].length == count * kHeaderSize &&
         record.appends[kIdx].length == count * kIndexSize && dat % kBlockSize == 0 &&
         dat >= count * kBlockSize && dat <= count * kMostBlockBytes;
}


// Whether every entry names a queue file once, and the run's own entries (those not
// left by an earlier run) are its messages in order.
bool entries_fit(const IntentRecord& record) {
  std::uint32_t next_number = static_cast<std::uint32_t>(record.appends[kIdx].before.size / kIndexSize + 1);
  int own = 0;
  for (const QueueFolder& queue : record.folders) {
    if (queue.path.empty()) return false;
    std::bitset<kLastQueueFile + 1> named;
    for (const QueueEntry& item : queue.entries) {
      if (!intake::is_queue_name(item.name, item.file_number) || named[static_cast<std::size_t>(item.file_number)]) {
        return false;
      }
      named[static_cast<std::size_t>(item.file_number)] = true;
      if (item.posted_earlier) continue;
      if (item.message_number != next_number++) return false;
      ++own;
    }
  }
  return own == 0 || own == record.message_count;
}

// What in a decoded record cannot come from a run; empty when nothing.
std::string misfit(const IntentRecord& record) {
  for (const PlannedAppend& append : record.appends) {
    // Recovery removes a file that did not exist: only an empty one can be the run's.
    if (!append.before.exists && append.before.size != 0) {
      return "it gives a size to a base file that it says did not exist";
    }
  }
  if (!lengths_fit(record)) {
    return formatted("its message count (%d) and the lengths it appends do not fit together",
                     record.message_count);
  }
  if (!entries_fit(record)) {
    return "it names a file that is not a queue file of its run, or one twice";
  }
  return {};
}

bool decode_body(std::span<const std::uint8_t> bytes, IntentRecord& record) {
  record.sequence = get_u64(bytes, head::kSequence);
  record.message_count = get_u16(bytes, head::kMessageCount);
  SlotReader reader(bytes);
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    PlannedAppend& append = record.appends[i];
    append.before = {(bytes[head::kExisted] & (1u << i)) != 0, get_u64(bytes, head::kSizesBefore + 8 * i)};
    append.length = get_u64(bytes, head::kLengths + 8 * i);
    if (append.before.size > kIntentSlotSpan * kIntentSlotSpan ||
        append.length > kLastQueueFile * kMostBlockBytes) {
      return false;  // no base nor append comes near this
    }
    std::span<const std::uint8_t> sums;
    const std::size_t count = chunk_count(append.before.size, kRecordSizes[i], append.length);
    if (!reader.take(4 * count, sums)) return false;
    append.chunk_sums.reserve(count);
    for (std::size_t k = 0; k < count; ++k) append.chunk_sums.push_back(get_u32(sums, 4 * k));
  }
  for (std::size_t count = get_u16(bytes, head::kFolderCount); count > 0; --count) {
    QueueFolder queue;
    if (!decode_folder(reader, queue)) return false;
    record.folders.push_back(std::move(queue));
  }
  return reader.at_end();
}

// empty: never written; unsound: a write of it was cut off; damaged: whole, but
// nothing a run writes.
enum class SlotReading { empty, sound, unsound, damaged, old_layout };

// `record`, new, is filled only for sound.
SlotReading read_slot(std::span<const std::uint8_t> slot, IntentRecord& record, std::string& damage) {
  const auto starts_with = [&](const std::array<std::uint8_t, 4>& magic) {
    return slot.size() > head::kState && std::equal(magic.begin(), magic.end(), slot.begin());
  };
  if (starts_with(kOldMagic)) return slot[head::kState] == 0 ? SlotReading::empty : SlotReading::old_layout;
  if (!starts_with(kMagic)) {
    for (const std::uint8_t byte : slot) {
      if (byte != 0) return SlotReading::unsound;
    }
    return SlotReading::empty;
  }
  if (slot.size() < head::kSize) return SlotReading::unsound;
  const std::uint32_t length = get_u32(slot, head::kLength);
  const auto state = static_cast<IntentState>(slot[head::kState]);
  if (length < head::kSize || length > slot.size() || state > IntentState::committed) {
    return SlotReading::unsound;
  }
  const auto body = slot.first(length);
  if (get_u32(body, head::kChecksum) != checksum(body.subspan(head::kLength))) return SlotReading::unsound;
  record.state = state;
  damage = decode_body(body, record) ? misfit(record) : "its parts do not add up to its length";
  return damage.empty() ? SlotReading::sound : SlotReading::damaged;
}

}  // namespace

std::vector<std::uint8_t> encode_intent(const IntentRecord& record) {
  std::array<std::uint8_t, head::kSize> fixed{};
  std::copy(kMagic.begin(), kMagic.end(), fixed.begin() + head::kMagic);
  fixed[head::kState] = static_cast<std::uint8_t>(record.state);
  put_u64(fixed, head::kSequence, record.sequence);
  put_u16(fixed, head::kMessageCount, static_cast<std::uint16_t>(record.message_count));
  put_u16(fixed, head::kFolderCount, static_cast<std::uint16_t>(record.folders.size()));
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const PlannedAppend& append = record.appends[i];
    if (append.before.exists) fixed[head::kExisted] |= static_cast<std::uint8_t>(1u << i);
    put_u64(fixed, head::kSizesBefore + 8 * i, append.before.size);
    put_u64(fixed, head::kLengths + 8 * i, append.length);
  }
  std::vector<std::uint8_t> bytes(encoded_size(record));
  SlotWriter into(bytes);
  into.put(fixed);
  for (const PlannedAppend& append : record.appends) {
    for (const std::uint32_t sum : append.chunk_sums) into.put_u32(sum);
  }
  for (const QueueFolder& queue : record.folders) encode_folder(into, queue);
  put_u32(bytes, head::kLength, static_cast<std::uint32_t>(bytes.size()));
  put_u32(bytes, head::kChecksum, checksum(std::span(bytes).subspan(head::kLength)));
  return bytes;
}

IntentFile read_intent(std::span<const std::uint8_t> file) {
  std::span<const std::uint8_t> slots[2];
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::uint64_t start = std::min<std::uint64_t>(slot_offset(slot), file.size());
    const std::uint64_t end = std::min<std::uint64_t>(start + kIntentSlotSpan, file.size());
    slots[slot] = file.subspan(start, end - start);
  }
  return read_intent(slots[0], slots[1]);
}

IntentFile read_intent(std::span<const std::uint8_t> first_slot, std::span<const std::uint8_t> second_slot) {
  IntentFile found;
  IntentRecord records[2];
  SlotReading readings[2];
  for (std::size_t slot = 0; slot < 2; ++slot) {
    std::string damage;
    readings[slot] = read_slot(slot == 0 ? first_slot : second_slot, records[slot], damage);
    if (readings[slot] == SlotReading::damaged) {
      // Whole and checksummed, so no torn write made it: it cannot be trusted at all.
      found.reading = IntentFile::Reading::damaged;
      found.damage = damage;
      return found;
    }
  }
  int newest = -1;
  for (int slot = 0; slot < 2; ++slot) {
    if (readings[slot] != SlotReading::sound) continue;
    if (newest < 0 || records[slot].sequence > records[newest].sequence) newest = slot;
  }
  if (newest >= 0) {
    found.reading = records[newest].state == IntentState::clear ? IntentFile::Reading::clear
                                                                : IntentFile::Reading::sound;
    found.record = std::move(records[newest]);
    found.slot = static_cast<std::size_t>(newest);
    found.free_slot = 1 - found.slot;
    found.next_sequence = found.record.sequence + 1;
    // With nothing to recover in either slot, a torn write of slot 0 falls back to
    // nothing to do, so the file keeps to its first slot while runs succeed.
    const int other = 1 - newest;
    const bool other_idle = readings[other] == SlotReading::empty ||
                            (readings[other] == SlotReading::sound && records[other].state == IntentState::clear);
    if (found.record.state == IntentState::clear && other_idle) found.free_slot = 0;
    return found;
  }
  // A torn slot is written again; the other may be all the file still holds.
  found.free_slot = readings[1] == SlotReading::unsound && readings[0] != SlotReading::unsound ? 1 : 0;
  if (readings[0] == SlotReading::old_layout) {
    found.reading = IntentFile::Reading::damaged;
    found.damage = "it was left by an earlier version of veldrix, whose interrupted run this "
                   "one cannot finish";
  } else if (readings[0] == SlotReading::unsound && readings[1] == SlotReading::unsound) {
    found.reading = IntentFile::Reading::damaged;
    found.damage = "neither of its two copies is sound";
  }
  // Else one copy was cut off while it was first written, before the run changed
  // anything, and the other was never written: nothing to do.
  return found;
}

}  // namespace veldrix::msgbase

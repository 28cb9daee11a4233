#include "msgbase/intent.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <cstring>

#include "common/formatted.h"
#include "common/little_endian.h"
#include "intake/queue_name.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'X', 'J', '2'};
// The single record of earlier versions, at the start of the file.
constexpr std::array<std::uint8_t, 4> kOldMagic{'V', 'X', 'J', '1'};

namespace head {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kState = kIntentStateOffset;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kLength = 12;
inline constexpr std::size_t kSequence = 16;
inline constexpr std::size_t kMessageCount = 24;
inline constexpr std::size_t kFolderCount = 26;
inline constexpr std::size_t kExisted = 28;
inline constexpr std::size_t kSizesBefore = 32;
inline constexpr std::size_t kLengths = 56;
inline constexpr std::size_t kSize = 80;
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
// A disk writes whole sectors: a torn write keeps whole ones.
constexpr std::uint64_t kSectorSize = 512;

// A chunk's checksum: a multiply-and-fold hash over 8-byte words, kept to 32 bits. A
// run sums every byte it appends, so this is some ten times cheaper than a CRC, and
// as unlikely to match a chunk that someone else wrote or a slot torn by a power cut.
// The little-endian word at `at`, in one load where the host is little-endian itself.
std::uint64_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  if constexpr (std::endian::native != std::endian::little) return get_u64(bytes, at);
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

std::uint32_t chunk_sum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0x9E37'79B9'7F4A'7C15u ^ bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    hash = (hash ^ word_at(bytes, at)) * 0xFF51'AFD7'ED55'8CCDu;
    hash ^= hash >> 32;
  }
  std::uint64_t tail = 0;
  for (unsigned shift = 0; at < bytes.size(); ++at, shift += 8) tail |= std::uint64_t{bytes[at]} << shift;
  hash = (hash ^ tail) * 0xC4CE'B9FE'1A85'EC53u;
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

// A slot's own checksum, by which a torn write of it shows.
std::uint32_t checksum(std::span<const std::uint8_t> bytes) { return chunk_sum(bytes); }

// The chunks of an append of `length` bytes at `start` to a file of `record_size`
// records, in turn: each ends at the next whole record, the next sector boundary of
// the file, or the append's end.
class ChunkWalk {
 public:
  ChunkWalk(std::uint64_t start, std::uint64_t record_size, std::uint64_t length)
      : start_(start), record_size_(record_size), at_(start), end_(start + length),
        next_record_(start + record_size), next_sector_((start / kSectorSize + 1) * kSectorSize) {}

  bool done() const { return at_ >= end_; }
  // Where the chunk begins and ends, counted from the append's start.
  std::uint64_t begin() const { return at_ - start_; }
  std::uint64_t end() const { return std::min({next_record_, next_sector_, end_}) - start_; }
  void next() {
    at_ = start_ + end();
    if (at_ == next_record_) next_record_ += record_size_;
    if (at_ == next_sector_) next_sector_ += kSectorSize;
  }

 private:
  std::uint64_t start_, record_size_, at_, end_, next_record_, next_sector_;
};

std::size_t chunk_count(std::uint64_t start, std::uint64_t record_size, std::uint64_t length) {
  std::size_t count = 0;
  for (ChunkWalk chunk(start, record_size, length); !chunk.done(); chunk.next()) ++count;
  return count;
}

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

std::vector<std::uint32_t> chunk_sums(std::uint64_t start, std::uint64_t record_size,
                                      std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> sums;
  sums.reserve(bytes.size() / std::min(record_size, kSectorSize) + 2);
  for (ChunkWalk chunk(start, record_size, bytes.size()); !chunk.done(); chunk.next()) {
    sums.push_back(chunk_sum(bytes.subspan(chunk.begin(), chunk.end() - chunk.begin())));
  }
  return sums;
}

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

namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Whether a whole record of `after`, counted from the recorded size, is another
// writer's: not the run's own (every chunk of it matching) and not all zeros.
bool holds_other_record(const PlannedAppend& planned, std::uint64_t record_size,
                        std::span<const std::uint8_t> after) {
  ChunkWalk chunk(planned.before.size, record_size, planned.length);
  std::size_t k = 0;
  for (std::uint64_t record = 0; record + record_size <= after.size(); record += record_size) {
    bool ours = true;
    for (; !chunk.done() && chunk.end() <= record + record_size; chunk.next(), ++k) {
      const auto part = after.subspan(chunk.begin(), chunk.end() - chunk.begin());
      ours = ours && chunk_sum(part) == planned.chunk_sums[k];
    }
    if (!ours && !all_zero(after.subspan(record, record_size))) return true;
  }
  return false;
}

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
  if (now.size == start + ours) return {FoundAppend::Kind::ours, ours};
  if (ours == planned.length) return {FoundAppend::Kind::ours_then_other, ours};
  return {FoundAppend::Kind::unsure, ours};
}

// A pending record where no file shows another writer's post: every byte past the
// recorded sizes is the interrupted run's, whatever a power cut made of it.
Recovery cut_back_everything(const FoundAppend (&found)[kBaseFiles]) {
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
  if (file.kind == FoundAppend::Kind::shrunk) return "is smaller than the interrupted run found it (";
  if (file.kind == FoundAppend::Kind::unsure) {
    return "ends in a part of a record that cannot be told as the interrupted run's or another "
           "writer's";
  }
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
  found.anything_past = now.exists && (!planned.before.exists || now.size > start);
  found.other_post = now.exists && now.size > start &&
                     (now.size - start > planned.length ||
                      (records_tell_posts && holds_other_record(planned, record_size, after)));
  return found;
}

Recovery decide_recovery(const IntentRecord& record, const FoundAppend (&found)[kBaseFiles],
                         const std::string (&base_names)[kBaseFiles]) {
  Recovery recovery;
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
  if (!other_post && !shrunk) return cut_back_everything(found);
  if (all_whole && other_after) {
    recovery.action = Recovery::Action::finish_removals;
    recovery.some_ours = true;
    return recovery;
  }
  recovery.action = Recovery::Action::cut_back;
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
      return recovery;
    }
    recovery.cut[i] = file.kind == FoundAppend::Kind::ours;
    recovery.some_ours = recovery.some_ours || file.ours_length > 0;
    earlier_whole = earlier_whole && file.ours_length == record.appends[i].length;
  }
  return recovery;
}

std::string way_out_text(std::int16_t conference) {
  return formatted("changed nothing; look at the base with `veldrix-base check %d`, then `veldrix "
                   "--forget-interrupted-run` in a door folder of the conference clears the record so "
                   "that runs go on (the interrupted run's queue files are then posted again)",
                   static_cast<int>(conference));
}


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
  if (!read_on(head::kSize)) return error;
  if (std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    const std::uint32_t length = get_u32(bytes, head::kLength);
    if (length > head::kSize && length <= kSpan) read_on(length - head::kSize);
    return error;  // else the head tells
  }
  // Zeros tell only that they are zeros: each chunk of them is let go.
  while (at < kSpan && all_zero(bytes)) {
    bytes.resize(head::kSize);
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

}  // namespace veldrix::msgbase

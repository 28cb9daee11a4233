#include "msgbase/intent.h"

#include <algorithm>
#include <array>

#include "common/little_endian.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'X', 'J', '1'};

namespace head {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kState = kIntentStateOffset;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kLength = 12;
inline constexpr std::size_t kPtrSize = 16;
inline constexpr std::size_t kIdxSize = 24;
inline constexpr std::size_t kDatSize = 32;
inline constexpr std::size_t kExisted = 40;
inline constexpr std::size_t kFolderLength = 42;
inline constexpr std::size_t kEntryCount = 44;
inline constexpr std::size_t kMessageCount = 46;
inline constexpr std::size_t kSize = 64;
static_assert(kMessageCount + 2 <= kSize);
}  // namespace head

namespace entry {
inline constexpr std::size_t kFileNumber = 0;
inline constexpr std::size_t kFlags = 2;
inline constexpr std::size_t kPathLength = 4;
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

std::uint32_t checksum(std::span<const std::uint8_t> bytes) { return crc_register(bytes); }

void append_text(std::vector<std::uint8_t>& into, const std::string& text) {
  into.insert(into.end(), text.begin(), text.end());
}

std::array<std::uint8_t, entry::kFixedSize> encode_entry(const IntentEntry& item) {
  std::array<std::uint8_t, entry::kFixedSize> fixed{};
  put_u16(fixed, entry::kFileNumber, static_cast<std::uint16_t>(item.file_number));
  fixed[entry::kFlags] = item.posted_earlier ? kPostedEarlier : 0;
  put_u16(fixed, entry::kPathLength, static_cast<std::uint16_t>(item.path.size()));
  put_u64(fixed, entry::kDevice, item.identity.device);
  put_u64(fixed, entry::kInode, item.identity.inode);
  put_u64(fixed, entry::kSize, item.identity.size);
  put_u64(fixed, entry::kSeconds, static_cast<std::uint64_t>(item.identity.modified_seconds));
  put_u32(fixed, entry::kNanoseconds, item.identity.modified_nanoseconds);
  put_u32(fixed, entry::kMessageNumber, item.message_number);
  return fixed;
}

// Reads `length` bytes at `at` as text; false when the record is shorter.
bool take_text(std::span<const std::uint8_t> bytes, std::size_t& at, std::size_t length,
               std::string& text) {
  if (bytes.size() - at < length) return false;
  text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  at += length;
  return true;
}

bool decode_entry(std::span<const std::uint8_t> bytes, std::size_t& at, IntentEntry& item) {
  if (bytes.size() - at < entry::kFixedSize) return false;
  const std::span<const std::uint8_t> fixed = bytes.subspan(at, entry::kFixedSize);
  at += entry::kFixedSize;
  item.file_number = get_u16(fixed, entry::kFileNumber);
  item.posted_earlier = (fixed[entry::kFlags] & kPostedEarlier) != 0;
  item.identity = {get_u64(fixed, entry::kDevice), get_u64(fixed, entry::kInode),
                   get_u64(fixed, entry::kSize),
                   static_cast<std::int64_t>(get_u64(fixed, entry::kSeconds)),
                   get_u32(fixed, entry::kNanoseconds)};
  item.message_number = get_u32(fixed, entry::kMessageNumber);
  return take_text(bytes, at, get_u16(fixed, entry::kPathLength), item.path);
}

bool decode_body(std::span<const std::uint8_t> bytes, IntentRecord& record) {
  const auto existed = bytes[head::kExisted];
  record.before = {{(existed & 1) != 0, get_u64(bytes, head::kPtrSize)},
                   {(existed & 2) != 0, get_u64(bytes, head::kIdxSize)},
                   {(existed & 4) != 0, get_u64(bytes, head::kDatSize)}};
  record.message_count = get_u16(bytes, head::kMessageCount);
  std::size_t at = head::kSize;
  if (!take_text(bytes, at, get_u16(bytes, head::kFolderLength), record.door_folder)) return false;
  record.entries.resize(get_u16(bytes, head::kEntryCount));
  for (IntentEntry& item : record.entries) {
    if (!decode_entry(bytes, at, item)) return false;
  }
  return at == bytes.size();
}

// Whether `now` is what the recorded run may have left of `before`.
bool within(const FileSize& now, const FileSize& before, std::uint64_t most_added) {
  if (!now.exists) return before.size == 0;
  return now.size >= before.size && now.size - before.size <= most_added;
}

}  // namespace

std::vector<std::uint8_t> encode_intent(const IntentRecord& record) {
  std::array<std::uint8_t, head::kSize> fixed{};
  std::copy(kMagic.begin(), kMagic.end(), fixed.begin() + head::kMagic);
  fixed[head::kState] = static_cast<std::uint8_t>(record.state);
  put_u64(fixed, head::kPtrSize, record.before.ptr.size);
  put_u64(fixed, head::kIdxSize, record.before.idx.size);
  put_u64(fixed, head::kDatSize, record.before.dat.size);
  fixed[head::kExisted] = static_cast<std::uint8_t>((record.before.ptr.exists ? 1 : 0) |
                                                    (record.before.idx.exists ? 2 : 0) |
                                                    (record.before.dat.exists ? 4 : 0));
  put_u16(fixed, head::kFolderLength, static_cast<std::uint16_t>(record.door_folder.size()));
  put_u16(fixed, head::kEntryCount, static_cast<std::uint16_t>(record.entries.size()));
  put_u16(fixed, head::kMessageCount, static_cast<std::uint16_t>(record.message_count));

  std::vector<std::uint8_t> bytes(fixed.begin(), fixed.end());
  append_text(bytes, record.door_folder);
  for (const IntentEntry& item : record.entries) {
    const auto encoded = encode_entry(item);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    append_text(bytes, item.path);
  }
  put_u32(bytes, head::kLength, static_cast<std::uint32_t>(bytes.size()));
  put_u32(bytes, head::kChecksum, checksum(std::span(bytes).subspan(head::kLength)));
  return bytes;
}

IntentReading decode_intent(std::span<const std::uint8_t> bytes, IntentRecord& record) {
  record = {};
  if (bytes.size() <= head::kState || bytes[head::kState] == 0) return IntentReading::clear;
  const auto state = static_cast<IntentState>(bytes[head::kState]);
  const bool whole = bytes.size() >= head::kSize &&
                     std::equal(kMagic.begin(), kMagic.end(), bytes.begin() + head::kMagic) &&
                     get_u32(bytes, head::kLength) >= head::kSize &&
                     get_u32(bytes, head::kLength) <= bytes.size();
  if (whole) {
    const auto body = bytes.first(get_u32(bytes, head::kLength));
    if (get_u32(body, head::kChecksum) == checksum(body.subspan(head::kLength)) &&
        (state == IntentState::pending || state == IntentState::committed) &&
        decode_body(body, record)) {
      record.state = state;
      return IntentReading::sound;
    }
  }
  record = {};
  return state == IntentState::pending ? IntentReading::torn : IntentReading::damaged;
}

Recovery decide_recovery(const IntentRecord& record, const BaseSizes& now,
                         const std::string (&base_names)[3]) {
  if (record.state == IntentState::committed) return {Recovery::Action::finish_removals, {}};
  if (record.state != IntentState::pending) return {};
  const auto count = static_cast<std::uint64_t>(record.message_count);
  const FileSize* const now_sizes[] = {&now.ptr, &now.idx, &now.dat};
  const FileSize* const before_sizes[] = {&record.before.ptr, &record.before.idx, &record.before.dat};
  const std::uint64_t most_added[] = {count * kMostHeaderBytes, count * kMostIndexBytes,
                                      count * kMostBlockBytes};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!within(*now_sizes[i], *before_sizes[i], most_added[i])) {
      return {Recovery::Action::refuse,
              base_names[i] + " is " +
                  (now_sizes[i]->exists ? std::to_string(now_sizes[i]->size) + " bytes" : "missing") +
                  ", where the interrupted run found " + std::to_string(before_sizes[i]->size) +
                  " and could have added at most " + std::to_string(most_added[i])};
    }
  }
  return {Recovery::Action::cut_back, {}};
}

}  // namespace veldrix::msgbase

// The intent record VXnn.JNL: what a run into conference nn is doing, kept beside the
// base so that the next run, from whichever door folder, can finish or undo it. It is
// veldrix's own file; the host never reads it.
//
// A run goes through these states, each written and synced before the next step:
//   pending    written before the first change to a base file: each file's size before
//              the run and checksums of what the run appends to it, and the queue
//              files that the run will remove once posted
//   committed  the base files are synced: every message is posted; what is left is to
//              remove the queue files named in the record
//   clear      nothing to do
//
// The file holds two slots, at offsets 0 and kIntentSlotSpan. A new record always goes
// into the slot that does not hold the newest sound one, with the next sequence number,
// so a write cut off by a power cut never destroys what recovery needs: the reader
// takes the sound slot of the highest sequence. Committing and clearing change only
// the state byte of the newest slot (one byte, outside the checksum), which a power
// cut cannot tear. The file is rewritten in place, never removed, so its folder entry
// stays durable.
//
// A slot, little-endian. The head, 80 bytes:
//    0  4  magic "VXJ2"
//    4  1  state: 0 clear, 1 pending, 2 committed
//    8  4  checksum over bytes 12 to the slot's length, as the appends' chunks are summed
//   12  4  length of the slot
//   16  8  sequence number
//   24  2  number of messages the run posts      26  2  number of queue folders
//   28  1  which base files existed: bit 0 .PTR, bit 1 .IDX, bit 2 .DAT
//   32 24  per base file (.PTR, .IDX, .DAT), 8 each: its size before the run
//   56 24  per base file, 8 each: the length the run appends to it
// Then per base file the checksums of its append (a word-wise hash, cheaper than a
// CRC), 4 bytes each, in chunks that end at every whole record of that file and every
// 512-byte boundary of the file (so that a write torn at a disk sector, or a partial
// record, still leaves whole chunks behind).
// Then each queue folder: 8 device, 8 inode, 2 path length, 2 entry count, the path,
// and its entries, each 48 bytes and then its name:
//    0  2  n of SDMSG.n     2  1  bit 0: posted by an earlier run     3  1  name length
//    8  8  device   16  8  inode   24  8  size   32  8  modification time, seconds
//   40  4  and nanoseconds   44  4  the message number it was posted as
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "msgbase/base_files.h"

namespace veldrix::msgbase {

enum class IntentState : std::uint8_t { clear = 0, pending = 1, committed = 2 };

// What a run appends to one base file, as the record keeps it.
struct PlannedAppend {
  FileSize before;
  std::uint64_t length = 0;
  std::vector<std::uint32_t> chunk_sums;

  bool operator==(const PlannedAppend&) const = default;
};

// A queue file that is removed once its message is posted.
struct QueueEntry {
  int file_number = 0;  // n of SDMSG.n
  std::string name;     // as the folder spells it
  dosfs::FileIdentity identity;
  std::uint32_t message_number = 0;
  bool posted_earlier = false;  // an earlier run posted it and could not remove it
};

// A door folder and the queue files in it that the record names.
struct QueueFolder {
  dosfs::FolderIdentity identity;
  std::string path;  // where it was; it counts only when the identity there matches
  std::vector<QueueEntry> entries;
};

struct IntentRecord {
  IntentState state = IntentState::clear;
  std::uint64_t sequence = 0;
  PlannedAppend appends[kBaseFiles];
  int message_count = 0;
  std::vector<QueueFolder> folders;

};

// One slot's bytes.
std::vector<std::uint8_t> encode_intent(const IntentRecord& record);

// A slot's magic, and where its head puts the state and the slot's length, for the
// journal (intent_journal.h), which changes the state in place and reads a slot from
// the file only as far as its head gives it.
inline constexpr std::array<std::uint8_t, 4> kIntentMagic{'V', 'X', 'J', '2'};
inline constexpr std::size_t kIntentStateOffset = 4;
inline constexpr std::size_t kIntentLengthOffset = 12;
inline constexpr std::size_t kIntentHeadSize = 80;
inline constexpr std::uint64_t kIntentSlotSpan = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kMaxIntentSize = 2 * kIntentSlotSpan;
inline constexpr std::uint64_t slot_offset(std::size_t slot) { return slot * kIntentSlotSpan; }

// What reading the whole file found.
struct IntentFile {
  enum class Reading { clear, sound, damaged } reading = Reading::clear;
  IntentRecord record;  // for sound: the newest sound slot
  std::size_t slot = 0;  // the slot holding it
  std::size_t free_slot = 0;  // where the next record goes
  std::uint64_t next_sequence = 1;
  std::string damage;  // for damaged: what is wrong
};
IntentFile read_intent(std::span<const std::uint8_t> file);
// The same from each slot's bytes, from its offset on.
IntentFile read_intent(std::span<const std::uint8_t> first_slot, std::span<const std::uint8_t> second_slot);

}  // namespace veldrix::msgbase

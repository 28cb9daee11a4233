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

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "msgbase/plan.h"

namespace veldrix::msgbase {

enum class IntentState : std::uint8_t { clear = 0, pending = 1, committed = 2 };

// .PTR, .IDX and .DAT, in this order wherever the three go together.
inline constexpr std::size_t kPtr = 0, kIdx = 1, kDat = 2;
inline constexpr std::size_t kBaseFiles = 3;

// The record each base file is made of, for cutting an append into chunks.
inline constexpr std::uint64_t kRecordSizes[kBaseFiles] = {kHeaderSize, kIndexSize, kBlockSize};

// The order a run writes them in, each whole and synced before the next: data before
// what points at it, so that whoever walks the index never meets a message whose header
// or blocks are missing.
inline constexpr std::size_t kWriteOrder[] = {kDat, kPtr, kIdx};

// What a run appends to one base file, as the record keeps it.
struct PlannedAppend {
  FileSize before;
  std::uint64_t length = 0;
  std::vector<std::uint32_t> chunk_sums;

  bool operator==(const PlannedAppend&) const = default;
};

// The chunks' checksums of `bytes` appended at `start` to a file of `record_size` records.
std::vector<std::uint32_t> chunk_sums(std::uint64_t start, std::uint64_t record_size,
                                      std::span<const std::uint8_t> bytes);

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

inline constexpr std::size_t kIntentStateOffset = 4;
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
// The same from the open record file, read slot by slot, each only as far as it takes
// to tell what it holds: the bytes between the first slot's record and the second slot
// are never held (a DOS program's memory holds far less than the slots' span). `empty`
// says whether the file held nothing; EFBIG for a file longer than the two slots.
int read_intent_file(dosfs::RecordFile& file, IntentFile& found, bool& empty);

// What recovery found after a base file's recorded size.
struct FoundAppend {
  enum class Kind {
    nothing_ours,     // the file is as it was, or what follows is someone else's
    ours,             // the interrupted run's own bytes follow, and nothing else
    ours_then_other,  // its bytes, then bytes it did not write
    unsure,           // a part too short to tell from its checksum
    shrunk,           // smaller than the run found it: someone else cut it
  } kind = Kind::nothing_ours;
  std::uint64_t ours_length = 0;  // how many of the run's bytes are there
  // Bytes past the recorded size, or a file the run was to create: whoever's they are.
  bool anything_past = false;
  // Another writer's post shows: a whole header or index record past the recorded size
  // that is neither the run's own nor all zeros (what a lost sector reads as), or any
  // byte past the run's planned end.
  bool other_post = false;
};

// `after` holds the file's bytes from the recorded size on, at most the planned length;
// `now` is the file's size now. `records_tell_posts`: whether a whole record of this
// file is a post of its own (headers and index records are; blocks alone never are,
// since the board writes a message's header first).
FoundAppend find_our_append(const PlannedAppend& planned, std::uint64_t record_size,
                            const FileSize& now, std::span<const std::uint8_t> after,
                            bool records_tell_posts);

// What a run that finds `record` does before its own work.
struct Recovery {
  // finish_removals for a pending record: every byte of the interrupted run is in the
  // base, whole, and the board posted after it; its messages count as posted.
  enum class Action { none, cut_back, finish_removals, refuse } action = Action::none;
  bool cut[kBaseFiles] = {false, false, false};  // for cut_back: the files holding our bytes
  bool some_ours = false;  // some of the interrupted run's bytes are in the base
  std::string reason;      // for refuse: what differs
};

// A pending record, decided for the base as a whole. Where no file shows another
// writer's post, every byte past the recorded sizes is the interrupted run's own, torn
// or whole (a power cut may keep any of its sectors, or a file's size without its
// data): all three are cut back to their recorded sizes. Where one does, each file's
// bytes are the run's only when they match its checksums: those are cut back, another
// writer's are left, and ours followed by another writer's refuse, unless all of the
// run's bytes are in all three files: its messages are then posted, whole, before the
// board's. A file smaller than recorded refuses either way. A committed record: its
// queue files are removed. `found` holds find_our_append() per base file;
// `base_names` name them.
Recovery decide_recovery(const IntentRecord& record, const FoundAppend (&found)[kBaseFiles],
                         const std::string (&base_names)[kBaseFiles]);

// What a refusal to act on a record ends with: how the sysop goes on.
std::string way_out_text(std::int16_t conference);

}  // namespace veldrix::msgbase

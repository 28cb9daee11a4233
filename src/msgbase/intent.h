// The intent record VXnn.JNL: what a run into conference nn is doing, kept beside the
// base so that the next run, from whichever door folder, can finish or undo it. It is
// veldrix's own file; the host never reads it.
//
// A run goes through these states, each written and synced before the next step:
//   pending    written before the first change to a base file: the three sizes before
//              the run, and the queue files that the run will remove once posted
//   committed  the base files are synced: every message is posted; what is left is to
//              remove the queue files named in the record
//   clear      nothing to do
// The file is rewritten in place, never removed, so its folder entry stays durable.
// The state is one byte outside the checksum, so committing and clearing are one-byte
// writes; a torn rewrite shows as a checksum that does not match.
//
// Layout, little-endian. The head, 64 bytes:
//    0  4  magic "VXJ1"
//    4  1  state: 0 clear, 1 pending, 2 committed
//    8  4  checksum: the index's CRC over bytes 12 to the record's length
//   12  4  length of the whole record
//   16  8  .PTR size before the run     24  8  .IDX size     32  8  .DAT size
//   40  1  which of them existed: bit 0 .PTR, bit 1 .IDX, bit 2 .DAT
//   42  2  length of the door folder's path, which follows the head
//   44  2  number of entries, which follow the door folder
//   46  2  number of messages the run posts
// Each entry, 48 bytes and then its path:
//    0  2  n of SDMSG.n                   2  1  bit 0: posted by an earlier run
//    4  2  length of the path             8  8  device      16  8  inode
//   24  8  size    32  8  modification time, seconds    40  4  and nanoseconds
//   44  4  the message number it was posted as
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "msgbase/plan.h"

namespace veldrix::msgbase {

enum class IntentState : std::uint8_t { clear = 0, pending = 1, committed = 2 };

// A queue file that is removed once its message is posted.
struct IntentEntry {
  int file_number = 0;  // n of SDMSG.n
  std::string path;     // absolute host path
  dosfs::FileIdentity identity;
  std::uint32_t message_number = 0;
  bool posted_earlier = false;  // an earlier run posted it and could not remove it
};

struct IntentRecord {
  IntentState state = IntentState::clear;
  BaseSizes before;
  std::string door_folder;
  std::vector<IntentEntry> entries;
  int message_count = 0;
};

inline constexpr std::size_t kIntentStateOffset = 4;
// No record of 998 entries with the longest paths comes near this.
inline constexpr std::uint64_t kMaxIntentSize = std::uint64_t{16} << 20;

std::vector<std::uint8_t> encode_intent(const IntentRecord& record);

enum class IntentReading {
  clear,    // nothing to do: an empty file, or the state byte says so
  sound,    // a pending or committed record, decoded
  torn,     // a pending record whose writing was cut off: the run changed nothing yet
  damaged,  // a committed record that does not decode
};
IntentReading decode_intent(std::span<const std::uint8_t> bytes, IntentRecord& record);

// What a run that finds `record` does before its own work.
struct Recovery {
  enum class Action { none, cut_back, finish_removals, refuse } action = Action::none;
  std::string reason;  // for refuse: what was found
};

// A pending record: the base is cut back to the sizes before, provided each file is no
// smaller than that and no larger than what the recorded run could have added. A
// committed one: its queue files are removed. `base_names` name .PTR, .IDX and .DAT.
Recovery decide_recovery(const IntentRecord& record, const BaseSizes& now,
                         const std::string (&base_names)[3]);

}  // namespace veldrix::msgbase

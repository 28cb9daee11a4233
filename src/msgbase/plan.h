// What a run will append to a conference's message base, built in memory before
// anything is written, so that the run can write each base file once.
//
// Messages are numbered from the size of SFMSGnn.IDX and their text placed from the
// size of SFMSGnn.DAT, both rounded down to whole records, as the host numbers them (a
// run and a notice refuse to append where a size is not whole: base_shape.h);
// each next message follows the one before. A message takes its N text blocks and one
// zero block of .DAT (the host expects the zero block after each message, though the
// header counts only N), one header of .PTR and one index record of .IDX.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/message.h"
#include "msgbase/base_files.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {

// A header's first_block is 16 bits: a .DAT of more blocks than this cannot take more.
inline constexpr std::uint64_t kMaxFirstBlock = 0xFFFF;
inline constexpr const char* kBaseFullReason =
    "message base is full (a header cannot point past block 65535)";

// The first base file (kPtr, kIdx, kDat) that is gone from `now` or smaller there than
// in `before`: someone else cut it, and nothing is moved behind what is left of it.
// kBaseFiles when none is.
std::size_t shrunk_file(const BaseSizes& before, const BaseSizes& now);

// The most one message adds to .DAT: its blocks and the zero block.
inline constexpr std::uint64_t kMostBlockBytes = kBlockSize * (kMaxBlocks + 1);

struct PlannedMessage {
  std::uint32_t number = 0;
  std::uint16_t first_block = 0;
  std::size_t block_count = 0;
};

class RunPlan {
 public:
  explicit RunPlan(const BaseSizes& before);

  // A plan as another program made it, from what it holds, for the program that commits
  // it (the DOS program's steps on the base run in a program of their own).
  struct Parts {
    BaseSizes before;
    std::vector<PlannedMessage> messages;
    std::vector<std::uint8_t> headers;
    std::vector<std::uint8_t> index_records;
    std::vector<std::uint8_t> blocks;
  };
  static RunPlan restored(Parts parts);

  // Makes room for `messages` messages of the most blocks at once, so that a long
  // queue's bytes are not copied again each time the buffers outgrow themselves.
  void reserve(std::size_t messages);

  // Adds `message`, stamped `now`; false, with nothing added, when the base cannot
  // take it because a header could not point at its first block.
  bool add(const OutgoingMessage& message, const RunSettings& settings, const LocalTime& now);

  // Moves every planned message to follow `now`, a base that someone else appended to
  // since the plan was made: new numbers and first blocks, the same messages. False,
  // with the plan unchanged, when a file of `now` is smaller than the plan found it
  // (shrunk_file()), or when a first block would then pass kMaxFirstBlock.
  bool rebase(const BaseSizes& now);

  const BaseSizes& before() const { return before_; }
  // The sizes the base would have with the plan appended: where a plan made after this
  // one would start, for a dry run that plans a long queue in parts.
  BaseSizes after() const;
  const std::vector<PlannedMessage>& messages() const { return messages_; }
  bool empty() const { return messages_.empty(); }
  // Where the next message would go.
  std::uint32_t next_number() const { return next_number_; }
  std::uint64_t next_block() const { return next_block_; }

  // What the plan appends to base file `kind` (kPtr, kIdx or kDat).
  std::span<const std::uint8_t> bytes_for(std::size_t kind) const { return bytes_[kind]; }
  std::span<const std::uint8_t> headers() const { return bytes_[kPtr]; }
  std::span<const std::uint8_t> index_records() const { return bytes_[kIdx]; }
  std::span<const std::uint8_t> blocks() const { return bytes_[kDat]; }

 private:
  BaseSizes before_;
  std::uint32_t next_number_;
  std::uint64_t next_block_;
  std::vector<PlannedMessage> messages_;
  std::vector<std::uint8_t> bytes_[kBaseFiles];  // headers, index records, blocks
  LocalTime stamped_;
  std::string stamp_;  // date_stamp(stamped_)
};

}  // namespace veldrix::msgbase

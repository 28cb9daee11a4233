// Appends one OutgoingMessage to a conference's message base.
//
// The message is numbered from the size of SFMSGnn.IDX and its text placed from the
// size of SFMSGnn.DAT, both rounded down to whole records; then the header, the index
// record, the N text blocks and one zero block are appended in that order, each record
// with its own open, write and close (the host expects the zero block after each
// message, though the header counts only N). Posting is all or nothing: should any
// append fail, every file the post changed is cut back to the size it had before, and
// a file this post created is removed.
//
// A post locks the folder of the base files from measuring their sizes to the last
// append, so that veldrix runs from different folders never give two messages one
// number or interleave their blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {

struct BaseFile {
  std::string dos_path;   // as the settings name it
  std::string host_path;  // empty when its drive is not mapped

  const std::string& shown() const { return host_path.empty() ? dos_path : host_path; }
};

struct MessageBase {
  BaseFile ptr;
  BaseFile idx;
  BaseFile dat;
  std::string folder;  // host path of the folder holding them, locked for each post
};

// How long a post waits for another run's post into the same base.
inline constexpr std::chrono::seconds kBaseLockWait{30};

// A header's first_block is 16 bits: a .DAT of more blocks than this cannot take more.
inline constexpr std::uint64_t kMaxFirstBlock = 0xFFFF;
inline constexpr const char* kBaseFullReason =
    "message base is full (a header cannot point past block 65535)";

MessageBase locate_message_base(dosfs::PathResolver& resolver, const RunSettings& settings);

std::uint32_t next_message_number(const dosfs::FileState& idx);
std::uint64_t first_free_block(const dosfs::FileState& dat);

// The three files as a post finds them before appending.
struct BaseState {
  dosfs::FileState ptr;
  dosfs::FileState idx;
  dosfs::FileState dat;
};

// What a post will write, measured and built before anything is appended.
struct PostPlan {
  BaseState before;  // what the rollback puts back
  bool base_full = false;  // .DAT holds more blocks than a header can point past
  std::uint32_t message_number = 0;
  std::uint16_t first_block = 0;
  HeaderRecord header{};
  IndexRecord index{};
};

struct PostResult {
  bool posted = false;
  std::string failed_file;  // the base file that failed, as shown to the sysop
  std::string reason;       // the system's error text, or why the base cannot take it
  std::string damaged;      // files the rollback could not restore; empty when sound
};

BaseState measure_base(const MessageBase& base);
// The state the files will be in once `message` is posted on `before`: a dry run plans
// each next message on it, since it appends nothing.
BaseState state_after_post(const BaseState& before, const OutgoingMessage& message);

PostPlan plan_post(const OutgoingMessage& message, const RunSettings& settings,
                   const MessageBase& base, const LocalTime& now);
PostPlan plan_post(const OutgoingMessage& message, const RunSettings& settings,
                   const BaseState& before, const LocalTime& now);
// Appends what `plan` built and the message's blocks; all or nothing.
PostResult apply_post(const PostPlan& plan, const OutgoingMessage& message,
                      const MessageBase& base);
// Locks the base's folder (at most kBaseLockWait; on a timeout nothing is written and
// the result names the folder), then plans and applies the post; `planned`, when given,
// receives the plan (the message's number and first block), for reporting.
PostResult post_message(const OutgoingMessage& message, const RunSettings& settings,
                        const MessageBase& base, const LocalTime& now,
                        PostPlan* planned = nullptr);

}  // namespace veldrix::msgbase

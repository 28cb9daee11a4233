// What the DOS program's two halves hand each other. Its code does not fit one 64 KB
// segment, so VELDRIX.EXE (the settings, the queue, the plan) starts VXBASE.EXE (the
// message base's transaction) for each step on the base; the step goes in VXBASE.IN
// (the base as the settings place it and, for a commit, the plan) and its outcome comes
// back in VXBASE.OUT, both in the door folder, the run's own.
// Little-endian throughout, every length bounded by what it holds: a file cut short or
// of another kind decodes to nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"

namespace veldrix::msgbase {

inline constexpr const char* kStepRequestFileName = "VXBASE.IN";
inline constexpr const char* kStepReplyFileName = "VXBASE.OUT";

// The steps, as VXBASE.EXE takes them.
enum class Step : std::uint8_t {
  begin,   // locks the base, finishes or undoes an interrupted run, tells the sizes
  commit,  // the same, then commits the plan and removes its files
  forget,  // forgets the interrupted run
};

struct StepRequest {
  Step step = Step::begin;
  bool dry_run = false;
  std::int16_t conference = 0;
  MessageBase base;
  // For a commit:
  RunPlan::Parts plan;
  std::vector<QueuedFile> posted;
  std::string what;
};

struct StepReply {
  StepOutcome outcome;
  // After begin: the base's sizes. After a commit: the sizes the plan was posted behind
  // (those it was made for, or the board's new ones).
  BaseSizes sizes;
  // After begin: the line refusing to append to a base of those sizes (base_shape.h),
  // empty when they are sound; VELDRIX.EXE says it once the queue holds a message.
  std::string shape_refusal;
  std::vector<dosfs::FileIdentity> posted_earlier;  // after begin: files never posted again
  bool removal_failed = false;  // after either: some posted file could not be removed
  int stop_signal = 0;  // for a stopped step
};

// `plan`, `posted` and `what` only for a commit.
std::vector<std::uint8_t> encode_step_request(Step step, bool dry_run, std::int16_t conference,
                                              const MessageBase& base,
                                              const RunPlan* plan = nullptr,
                                              const std::vector<QueuedFile>& posted = {},
                                              const std::string& what = {});
bool decode_step_request(std::span<const std::uint8_t> bytes, StepRequest& request);

std::vector<std::uint8_t> encode_step_reply(const StepReply& reply);
bool decode_step_reply(std::span<const std::uint8_t> bytes, StepReply& reply);

// The request's or the reply's file in the current folder, written whole (created when
// it is not there, never through a link), or read whole (EFBIG past `limit` bytes).
dosfs::Error write_step_file(const std::string& name, std::span<const std::uint8_t> bytes);
dosfs::Error read_step_file(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes);

}  // namespace veldrix::msgbase

#include "base/check.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/base_check.h"
#include "base/base_files.h"
#include "base/output.h"
#include "base/stored_base.h"
#include "dosfs/files.h"
#include "msgbase/base_shape.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

// What an interrupted veldrix run left in the intent record, and what the next run
// will do about it (nothing when there is nothing left to do); false when the record
// cannot be read.
bool describe_intent(std::int16_t conference, const msgbase::MessageBase& base,
                     const std::vector<std::uint8_t>* const (&files)[msgbase::kBaseFiles],
                     std::optional<std::string>& said) {
  said.reset();
  const msgbase::BaseFilesInMemory base_files(*files[msgbase::kPtr], *files[msgbase::kIdx],
                                              *files[msgbase::kDat]);
  msgbase::InterruptedRun found;
  // Bytes in memory: only the record's read can fail.
  if (const int error = msgbase::read_interrupted_run(base, conference, base_files.sizes(), base_files, found)) {
    fail("cannot read %s: %s", base.intent.shown().c_str(), dosfs::error_text(error).c_str());
    return false;
  }
  if (found.kind != msgbase::InterruptedRun::Kind::none) said = found.text;
  return true;
}

}  // namespace

int check_conference(const msgbase::MessageBase& base, std::int16_t conference) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  std::vector<std::uint8_t> dat;
  if (!load_headers(conference, base.ptr, ptr) || !load_base_file(base.idx, idx) ||
      !load_base_file(base.dat, dat)) {
    return kExitTrouble;
  }
  const std::vector<Problem> problems = check_base(ptr, idx, dat);
  std::optional<std::string> pending;
  if (!describe_intent(conference, base, {&ptr, &idx, &dat}, pending)) return kExitTrouble;
  if (pending) std::printf("%s: %s\n", base.intent.shown().c_str(), pending->c_str());
  for (std::size_t i = 0; i < problems.size() && i < kMaxProblems; ++i) {
    const Problem& problem = problems[i];
    const msgbase::BaseFile& file = problem.file == BaseFileKind::ptr   ? base.ptr
                                    : problem.file == BaseFileKind::idx ? base.idx
                                                                              : base.dat;
    std::printf("%s: ", file.shown().c_str());
    if (problem.message != 0) std::printf("message %" PRIu64 ": ", problem.message);
    std::printf("offset %" PRIu64 ": %s\n", problem.offset, problem.what.c_str());
  }
  if (problems.size() > kMaxProblems) {
    std::printf("stopped after %zu problems\n", kMaxProblems);
  }
  // What veldrix runs judge by before they append: the sizes alone.
  const msgbase::ShapeFault fault =
      msgbase::base_shape_fault({{true, ptr.size()}, {true, idx.size()}, {true, dat.size()}});
  if (fault) {
    std::printf("%s: veldrix runs and notices refuse to post into the base until `veldrix-base "
                "repair %d` mends it\n", msgbase::shape_fault_text(fault, base).c_str(), conference);
  }
  std::printf("conference %d: %" PRIu64 " messages, %s\n", conference,
              whole_records(ptr, kHeaderSize),
              !problems.empty() ? "damaged" : pending ? "sound, with a run to finish" : "sound");
  return problems.empty() && !pending ? kExitDone : kExitProblems;
}

}  // namespace veldrix::base

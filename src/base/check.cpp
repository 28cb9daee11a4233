/*
 * Prints a verdict on one message base: a run left pending first, then the problems found, then a
 * fault in the sizes, and last a summary line. The first check_conference loads the three base
 * files and the intent record into memory and wraps the files in a reader; the second does the
 * judging through whatever reader it is given, so both ways of reading share the same words and
 * exit status. Findings go to standard output, while a failed read ends the check with an error
 * line.
 */
#include "base/check.h"

#include <cerrno>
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
#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

// What an interrupted veldrix run left in the intent record, and what the next run
// will do about it (nothing when there is nothing left to do); false when the base
// cannot be read.
bool describe_intent(std::int16_t conference, const msgbase::MessageBase& base,
                     const msgbase::IntentFile& intent, const msgbase::BaseFileReader& files,
                     const msgbase::BaseSizes& sizes, std::optional<std::string>& said) {
  // Emptied first, so that a caller's old text cannot pass for a pending run when nothing is found
  // or the read fails.
  said.reset();
  msgbase::InterruptedRun found;
  if (const msgbase::BaseReadFailure failed =
          msgbase::describe_interrupted_run(base, conference, intent, sizes, files, found)) {
    fail("cannot read %s: %s", base.file(failed.file).shown().c_str(), dosfs::error_text(failed.error).c_str());
    return false;
  }
  if (found.kind != msgbase::InterruptedRun::Kind::none) said = found.text;
  return true;
}

// The problem's line, for the first kMaxProblems of them.
void print_problem(const msgbase::MessageBase& base, const Problem& problem) {
  const msgbase::BaseFile& file = problem.file == BaseFileKind::ptr   ? base.ptr
                                  : problem.file == BaseFileKind::idx ? base.idx
                                                                      : base.dat;
  std::printf("%s: ", file.shown().c_str());
  // A message number of 0 gets no label; the line then goes from the file name straight to the
  // offset.
  if (problem.message != 0) std::printf("message %" PRIu64 ": ", problem.message);
  std::printf("offset %" PRIu64 ": %s\n", problem.offset, problem.what.c_str());
}

}  // namespace

int check_conference(const msgbase::MessageBase& base, std::int16_t conference) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  std::vector<std::uint8_t> dat;
  // load_headers goes first so that a conference without a .PTR is reported as having no base, and
  // || stops at the first failure, which leaves a single error line.
  if (!load_headers(conference, base.ptr, ptr) || !load_base_file(base.idx, idx) ||
      !load_base_file(base.dat, dat)) {
    return kExitTrouble;
  }
  std::vector<std::uint8_t> bytes;
  // As a run reads it: never through a link.
  const dosfs::Error error = dosfs::read_whole_file(base.intent.host_path, msgbase::kMaxIntentSize,
                                                    bytes, dosfs::Links::refuse);
  // A missing record is no failure: it becomes a default IntentFile below. Any other error ends
  // the check, because a pending run could then go unreported.
  if (error != 0 && error != ENOENT) {
    return fail("cannot read %s: %s", base.intent.shown().c_str(), dosfs::error_text(error).c_str());
  }
  const msgbase::IntentFile intent = error == ENOENT ? msgbase::IntentFile{} : msgbase::read_intent(bytes);
  const msgbase::BaseFilesInMemory files(ptr, idx, dat);
  return check_conference(base, conference, files, files.sizes(), intent);
}

int check_conference(const msgbase::MessageBase& base, std::int16_t conference,
                     const msgbase::BaseFileReader& files, const msgbase::BaseSizes& sizes,
                     const msgbase::IntentFile& intent) {
  std::optional<std::string> pending;
  if (!describe_intent(conference, base, intent, files, sizes, pending)) return kExitTrouble;
  if (pending) std::printf("%s: %s\n", base.intent.shown().c_str(), pending->c_str());
  std::size_t problems = 0;
  const int error = check_base(files, sizes, [&](const Problem& problem) {
    // The count is compared before it goes up, so a count of 0 prints and a count of kMaxProblems
    // no longer does.
    if (problems++ < kMaxProblems) print_problem(base, problem);
  }, problems);
  if (error != 0) return fail("cannot read the message base: %s", dosfs::error_text(error).c_str());
  if (problems > kMaxProblems) {
    std::printf("stopped after %zu problems\n", kMaxProblems);
  }
  // What veldrix runs judge by before they append: the sizes alone.
  const msgbase::ShapeFault fault = msgbase::base_shape_fault(sizes);
  if (fault) {
    std::printf("%s: veldrix runs and notices refuse to post into the base until `veldrix-base "
                "repair %d` mends it\n", msgbase::shape_fault_text(fault, base).c_str(), conference);
  }
  // The division drops a partial header at the end: a .PTR of 1,000 bytes counts as 3 messages of
  // 256 bytes. Damage outranks a pending run in the wording, though both give kExitProblems.
  std::printf("conference %d: %" PRIu64 " messages, %s\n", conference,
              sizes[msgbase::kPtr].size / kHeaderSize,
              problems > 0 ? "damaged" : pending ? "sound, with a run to finish" : "sound");
  return problems == 0 && !pending ? kExitDone : kExitProblems;
}

}  // namespace veldrix::base

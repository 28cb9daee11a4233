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
#include "dosfs/folder.h"
#include "msgbase/base_shape.h"
#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

// The queue files that a committed record names and that are still there.
std::string files_still_queued(const msgbase::IntentRecord& record) {
  std::string left;
  for (const msgbase::QueueFolder& queue : record.folders) {
    dosfs::HeldFolder folder;
    if (folder.open(queue.path) != 0 || folder.identity() != queue.identity) continue;
    for (const msgbase::QueueEntry& entry : queue.entries) {
      dosfs::FileIdentity identity;
      if (folder.file_identity(entry.name, identity) == 0 && identity == entry.identity) {
        left += (left.empty() ? "" : ", ") + folder.path_of(entry.name);
      }
    }
  }
  return left;
}

// What a pending record means for the base as it is, by the rules a veldrix run follows;
// nothing when the base cannot be read.
std::optional<std::string> pending_run(const msgbase::MessageBase& base, std::int16_t conference,
                                       const msgbase::IntentRecord& record,
                                       const msgbase::BaseFileReader& files,
                                       const msgbase::BaseSizes& sizes) {
  msgbase::FoundAppend found[msgbase::kBaseFiles];
  if (const int error = msgbase::find_interrupted_run(record, sizes, files, found)) {
    fail("cannot read the message base: %s", dosfs::error_text(error).c_str());
    return std::nullopt;
  }
  const std::string names[msgbase::kBaseFiles] = {base.ptr.shown(), base.idx.shown(), base.dat.shown()};
  const msgbase::Recovery recovery = msgbase::decide_recovery(record, found, names);
  if (recovery.action == msgbase::Recovery::Action::refuse) {
    return "an interrupted run's record does not match the base: " + recovery.reason +
           "; veldrix runs refuse to go on: " + msgbase::way_out_text(conference);
  }
  if (recovery.action == msgbase::Recovery::Action::finish_removals) {
    return "a run was interrupted once all its messages were in the base, before the board "
           "posted; the next veldrix run counts them as posted and removes what is left of its queue";
  }
  if (!recovery.some_ours) {
    return "a run was interrupted before it changed the base; the next veldrix run clears the record";
  }
  return "a run was interrupted before its commit point; the next veldrix run cuts the base back "
         "to its " + std::to_string(record.appends[msgbase::kIdx].before.size / kIndexSize) + " messages";
}

// What an interrupted veldrix run left in the intent record, and what the next run
// will do about it (nothing when there is nothing left to do); false when the base
// cannot be read.
bool describe_intent(std::int16_t conference, const msgbase::MessageBase& base,
                     const msgbase::IntentFile& found, const msgbase::BaseFileReader& files,
                     const msgbase::BaseSizes& sizes, std::optional<std::string>& said) {
  said.reset();
  switch (found.reading) {
    case msgbase::IntentFile::Reading::clear:
      return true;
    case msgbase::IntentFile::Reading::damaged:
      said = "the record is damaged: " + found.damage + "; veldrix runs into this conference refuse "
             "to start: " + msgbase::way_out_text(conference);
      return true;
    case msgbase::IntentFile::Reading::sound:
      break;
  }
  if (found.record.state == msgbase::IntentState::pending) {
    said = pending_run(base, conference, found.record, files, sizes);
    return said.has_value();
  }
  const std::string left = files_still_queued(found.record);
  if (!left.empty()) {
    said = "posted files are still to be removed: " + left +
           "; the next veldrix run removes them and does not post them again";
  }
  return true;
}

// The problem's line, for the first kMaxProblems of them.
void print_problem(const msgbase::MessageBase& base, const Problem& problem) {
  const msgbase::BaseFile& file = problem.file == BaseFileKind::ptr   ? base.ptr
                                  : problem.file == BaseFileKind::idx ? base.idx
                                                                      : base.dat;
  std::printf("%s: ", file.shown().c_str());
  if (problem.message != 0) std::printf("message %" PRIu64 ": ", problem.message);
  std::printf("offset %" PRIu64 ": %s\n", problem.offset, problem.what.c_str());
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
  std::vector<std::uint8_t> bytes;
  // As a run reads it: never through a link.
  const int error = dosfs::read_whole_file(base.intent.host_path, msgbase::kMaxIntentSize, bytes,
                                           dosfs::Links::refuse);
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
  std::printf("conference %d: %" PRIu64 " messages, %s\n", conference,
              sizes[msgbase::kPtr].size / kHeaderSize,
              problems > 0 ? "damaged" : pending ? "sound, with a run to finish" : "sound");
  return problems == 0 && !pending ? kExitDone : kExitProblems;
}

}  // namespace veldrix::base

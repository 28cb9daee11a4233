// What an interrupted run left, read from its intent record and told in words, for the
// programs that only look: `veldrix-base check`, VXCHECK.EXE and `veldrix --status`. The rules are
// those a run follows (interrupted_run.cpp); this only reads.
#include <cerrno>
#include <string>
#include <vector>

#include "msgbase/interrupted_run.h"

namespace veldrix::msgbase {
namespace {

// The queue files that a committed record names and that are still there, as a list;
// `earlier`: whether an earlier run posted some of them and could not remove them.
std::string files_still_queued(const IntentRecord& record, bool& earlier) {
  std::string left;
  earlier = false;
  for (const QueueFolder& queue : record.folders) {
    dosfs::HeldFolder folder;
    if (folder.open(queue.path) != 0 || folder.identity() != queue.identity) continue;
    for (const QueueEntry& entry : queue.entries) {
      dosfs::FileIdentity identity;
      if (folder.file_identity(entry.name, identity) == 0 && identity == entry.identity) {
        left += (left.empty() ? "" : ", ") + folder.path_of(entry.name);
        earlier = earlier || entry.posted_earlier;
      }
    }
  }
  return left;
}

// The queue files of `record` that the next run does not post: all of them once its
// messages count as posted, else those an earlier run posted.
std::vector<dosfs::FileIdentity> not_posted_again(const IntentRecord& record, bool all) {
  std::vector<dosfs::FileIdentity> files;
  for (const QueueFolder& queue : record.folders) {
    for (const QueueEntry& entry : queue.entries) {
      if (all || entry.posted_earlier) files.push_back(entry.identity);
    }
  }
  return files;
}

// What a pending record means for the base as it is, by the rules a run follows.
BaseReadFailure judge_pending(const MessageBase& base, std::int16_t conference, const IntentRecord& record,
                              const BaseSizes& sizes, const BaseFileReader& files, InterruptedRun& found) {
  FoundAppend appends[kBaseFiles];
  if (const BaseReadFailure failed = find_interrupted_run(record, sizes, files, appends)) return failed;
  const std::string names[kBaseFiles] = {base.ptr.shown(), base.idx.shown(), base.dat.shown()};
  const Recovery recovery = decide_recovery(record, appends, names);
  if (recovery.action == Recovery::Action::refuse) {
    found.kind = InterruptedRun::Kind::refused;
    found.text = "an interrupted run's record does not match the base: " + recovery.reason +
                 "; veldrix runs refuse to go on: " + way_out_text(conference);
  } else if (recovery.action == Recovery::Action::finish_removals) {
    found.kind = InterruptedRun::Kind::posted_whole;
    found.text = "a run was interrupted once all its messages were in the base, before the board "
                 "posted; the next veldrix run counts them as posted and removes what is left of its queue";
  } else if (!recovery.some_ours) {
    found.kind = InterruptedRun::Kind::nothing_changed;
    found.text = "a run was interrupted before it changed the base; the next veldrix run clears the record";
  } else {
    found.kind = InterruptedRun::Kind::cut_back;
    found.text = "a run was interrupted before its commit point; the next veldrix run cuts the base "
                 "back to its " + std::to_string(record.appends[kIdx].before.size / kIndexSize) + " messages";
  }
  return {};
}

}  // namespace

BaseReadFailure describe_interrupted_run(const MessageBase& base, std::int16_t conference,
                                         const IntentFile& intent, const BaseSizes& sizes,
                                         const BaseFileReader& files, InterruptedRun& found) {
  found = {};
  switch (intent.reading) {
    case IntentFile::Reading::clear:
      return {};
    case IntentFile::Reading::damaged:
      found.kind = InterruptedRun::Kind::damaged;
      found.text = "the record is damaged: " + intent.damage + "; veldrix runs into this conference "
                   "refuse to start: " + way_out_text(conference);
      return {};
    case IntentFile::Reading::sound:
      break;
  }
  if (intent.record.state == IntentState::pending) {
    return judge_pending(base, conference, intent.record, sizes, files, found);
  }
  bool earlier = false;
  found.files_left = files_still_queued(intent.record, earlier);
  if (found.files_left.empty()) return {};
  found.kind = earlier ? InterruptedRun::Kind::removal_failed : InterruptedRun::Kind::removals_left;
  found.text = "posted files are still to be removed: " + found.files_left +
               "; the next veldrix run removes them and does not post them again";
  return {};
}

dosfs::Failure read_interrupted_run(const MessageBase& base, std::int16_t conference, const BaseSizes& sizes,
                                    const BaseFileReader& files, InterruptedRun& found) {
  found = {};
  std::vector<std::uint8_t> bytes;
  const dosfs::Error error = dosfs::read_whole_file(base.intent.host_path, kMaxIntentSize, bytes, dosfs::Links::refuse);
  if (error == ENOENT) return {};
  if (error) return {error, base.intent.shown()};
  const IntentFile intent = read_intent(bytes);
  if (const BaseReadFailure failed = describe_interrupted_run(base, conference, intent, sizes, files, found)) {
    return {failed.error, base.file(failed.file).shown()};
  }
  using Kind = InterruptedRun::Kind;
  if (found.kind == Kind::none || found.kind == Kind::damaged) return {};
  for (const QueueFolder& queue : intent.record.folders) found.queue_folders.push_back(queue.identity);
  // Once its messages count as posted, none of its files is posted again; else only
  // those that an earlier run posted.
  const bool posted = found.kind == Kind::posted_whole || found.kind == Kind::removals_left ||
                      found.kind == Kind::removal_failed;
  found.not_posted_again = not_posted_again(intent.record, posted);
  return {};
}

}  // namespace veldrix::msgbase

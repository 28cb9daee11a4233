// BaseTransaction's recovery: what begin() does about the record of an interrupted
// run, and forget_interrupted_run().
#include "msgbase/transaction.h"

#include <cerrno>
#include <utility>

#include "common/formatted.h"
#include "msgbase/transaction_text.h"

namespace veldrix::msgbase {
namespace {

// The record's queue folders with only the entries that earlier runs posted.
std::vector<QueueFolder> posted_earlier_only(std::vector<QueueFolder>&& folders) {
  // Paths and entries are moved out of the argument, so the caller's record is spent afterwards.
  // Order is kept, and a folder left without entries drops out: with entries A (posted earlier)
  // and B (posted by the interrupted run), the folder comes back holding A alone.
  std::vector<QueueFolder> kept;
  for (QueueFolder& queue : folders) {
    QueueFolder part{queue.identity, std::move(queue.path), {}};
    for (QueueEntry& entry : queue.entries) {
      if (entry.posted_earlier) part.entries.push_back(std::move(entry));
    }
    if (!part.entries.empty()) kept.push_back(std::move(part));
  }
  return kept;
}

// The base files as the transaction holds them open.
class OpenBaseFiles final : public BaseFileReader {
 public:
  // Holds a reference to the transaction's own array, so it reads through the handles already open
  // and must not outlive them.
  explicit OpenBaseFiles(dosfs::AppendFile (&files)[kBaseFiles]) : files_(files) {}

  long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const override {
    return files_[kind].read_at(offset, into);
  }

 private:
  dosfs::AppendFile (&files_)[kBaseFiles];
};

}  // namespace

// Clears the record only where recover() would refuse to act on it: when it is damaged, when it
// does not match the base, or when a folder it names cannot be held. The lock is exclusive because
// the record is about to be written.
StepOutcome BaseTransaction::forget_interrupted_run() {
  IntentFile found;
  if (std::optional<StepOutcome> ended = lock_and_read(dosfs::LockMode::exclusive, found)) {
    return std::move(*ended);
  }
  StepOutcome outcome;
  if (found.reading == IntentFile::Reading::clear) {
    outcome.lines.push_back(
        formatted("%s records no interrupted run: nothing to forget", base_.intent.shown().c_str()));
    return outcome;
  }
  // A committed record's messages are in the base already. For a pending one the answer waits
  // until its appends have been looked for below.
  bool twice = found.record.state == IntentState::committed;
  if (found.reading == IntentFile::Reading::sound) {
    // Opened for reading only, as the base is not changed here. The call also fills sizes_, which
    // the search for the run's appends needs.
    if (std::optional<StepOutcome> ended = open_base_files(false)) return std::move(*ended);
    Recovery recovery;
    if (found.record.state == IntentState::pending) {
      FoundAppend appends[kBaseFiles];
      if (const BaseReadFailure failed = find_interrupted_run(found.record, sizes_, OpenBaseFiles(files_), appends)) {
        return fail(formatted("cannot read %s: %s", base_.file(failed.file).shown().c_str(),
                              dosfs::error_text(failed.error).c_str()));
      }
      // One file holding bytes of the interrupted run is enough for the warning about messages
      // appearing twice.
      for (const FoundAppend& file : appends) twice = twice || file.ours_length > 0;
      recovery = decide_recovery(found.record, appends, base_names_);
    }
    HeldFolders held;
    std::string problem;
    // A true result from hold_folders() means that the next run can finish this record without
    // help. A refusal skips the folder check and goes on to the clearing.
    if (recovery.action != Recovery::Action::refuse && hold_folders(found.record.folders, held, problem)) {
      // Forgetting it could only post its messages twice or leave its bytes behind.
      return fail(formatted("%s records an interrupted run that the next run finishes by itself; "
                            "forgot nothing",
                            base_.intent.shown().c_str()));
    }
  }
  // An empty record file reads as clear; its folder entry stays as it was.
  if (const int error = journal_.clear()) {
    return fail(formatted("cannot clear %s: %s", base_.intent.shown().c_str(),
                          dosfs::error_text(error).c_str()));
  }
  // Only the record is gone: the base keeps whatever the interrupted run left in it.
  outcome.lines.push_back(formatted(
      "forgot the interrupted run recorded in %s; its queue files that are still there are posted by "
      "the next run%s",
      base_.intent.shown().c_str(),
      twice ? ", and its messages that are already in the base may then appear twice" : ""));
  return outcome;
}

// Needs files_ and sizes_ as open_base_files() set them. The record, its match with the base and
// its folders are all checked before anything is changed; then a pending run is either cut back or
// finished, and a committed one only has its removals finished. An outcome without lines lets the
// run go on quietly.
StepOutcome BaseTransaction::recover(IntentFile& found) {
  if (found.reading == IntentFile::Reading::clear) return {};
  // Comes before the record's fields are used, since a damaged record cannot say what to cut or
  // remove.
  if (found.reading == IntentFile::Reading::damaged) {
    return refuse(formatted("%s is damaged: %s", base_.intent.shown().c_str(), found.damage.c_str()));
  }
  IntentRecord& record = found.record;
  Recovery recovery;
  if (record.state == IntentState::pending) {
    FoundAppend appends[kBaseFiles];
    if (const BaseReadFailure failed = find_interrupted_run(record, sizes_, OpenBaseFiles(files_), appends)) {
      return fail(formatted("cannot read %s to recover an interrupted run: %s",
                            base_.file(failed.file).shown().c_str(), dosfs::error_text(failed.error).c_str()));
    }
    recovery = decide_recovery(record, appends, base_names_);
    if (recovery.action == Recovery::Action::refuse) {
      return refuse(formatted("an interrupted run's record %s does not match the base: %s",
                              base_.intent.shown().c_str(), recovery.reason.c_str()));
    }
  }
  // Checked ahead of the cut, so that a folder which is no longer the recorded one stops recovery
  // while the base is still untouched. A folder that is gone is no problem: its files went with
  // it.
  HeldFolders held;
  std::string problem;
  if (!hold_folders(record.folders, held, problem)) {
    return refuse(formatted("%s is damaged: %s", base_.intent.shown().c_str(), problem.c_str()));
  }
  // A dry run changes no file. It sets sizes_ and leftovers_ to what the real run's recovery would
  // leave, so that the rest of the dry run starts from the same state.
  if (dry_run_) {
    StepOutcome outcome;
    if (recovery.action == Recovery::Action::cut_back) {
      for (std::size_t i = 0; i < kBaseFiles; ++i) {
        // With 1,024 bytes recorded before the run and 1,408 there now, the file counts as 1,024
        // long from here on, though its bytes stay.
        if (recovery.cut[i]) sizes_[i] = record.appends[i].before;
      }
      if (recovery.some_ours) {
        outcome.lines.push_back("dry run: the real run would first cut the base back to what it "
                                "was before an interrupted run");
      }
      // The interrupted run's own entries are left out: with its bytes cut from the base, those
      // messages are unposted again and their files still have to be posted.
      leftovers_ = posted_earlier_only(std::move(record.folders));
    } else {
      leftovers_ = std::move(record.folders);  // removed by the real run, so not posted again
      outcome.lines.push_back(formatted("dry run: the real run would first remove the files that an "
                                        "earlier run posted, as %s records",
                                        base_.intent.shown().c_str()));
    }
    return outcome;
  }
  if (recovery.action == Recovery::Action::cut_back) return cut_back_interrupted(record, recovery);
  StepOutcome outcome;
  if (record.state == IntentState::pending) {
    // Whole in the base, the board's after them: on disk, then committed, then as
    // a committed run's.
    dosfs::Failure failure;
    // The first failure ends the loop and skips the commit. Writing the committed state before
    // each file is synced could, after a power cut, leave a record that vouches for messages the
    // disk never got.
    for (std::size_t i = 0; i < kBaseFiles && !failure; ++i) {
      if (const int error = files_[i].sync()) failure = {error, base_.file(i).shown()};
    }
    if (!failure) failure = journal_.write_state(IntentState::committed);
    if (failure) {
      return fail(formatted("cannot finish an interrupted run: %s: %s", failure.path.c_str(),
                            dosfs::error_text(failure.code).c_str()));
    }
    outcome.lines.push_back("recovered: an interrupted run had put all its messages in the base "
                            "before the board posted; removed what was left of its queue");
  } else if (record.message_count > 0) {
    // A record written by record_leftovers() has a count of 0 and gets no line here: it only lists
    // files still to be removed.
    outcome.lines.push_back("recovered: an interrupted run had posted its messages; removed "
                            "what was left of its queue");
  }
  // With retry, files that earlier runs failed to remove are tried again too. What still cannot be
  // removed is recorded anew, and if nothing is left the record is cleared.
  finish_removals(std::move(record.folders), Earlier::retry, outcome.lines);
  return outcome;
}

// The record stays pending until finish_removals() rewrites it at the end, so each early return
// leaves the next run able to look at the base again.
StepOutcome BaseTransaction::cut_back_interrupted(IntentRecord& record,
                                                  const Recovery& recovery) {
  std::vector<std::string> damaged;
  bool cut_some = false;
  // Against the order of writing, each on disk before the next: cut off anywhere, the
  // base is one that the interrupted run could have left, which the next run finishes.
  for (const std::size_t i : kUndoOrder) {
    if (!recovery.cut[i]) continue;
    cut_some = true;
    // sizes_[i] is the length that the decision to cut was based on. If the file has another
    // length now, it is not cut.
    const dosfs::Error error = cut_back_if_unchanged(i, sizes_[i], record.appends[i].before);
    if (error == dosfs::kOtherWriter) {
      return refuse(formatted("an interrupted run's record %s does not match the base: %s changed "
                              "while it was looked at (another writer)",
                              base_.intent.shown().c_str(), base_.file(i).shown().c_str()));
    }
    if (error) {
      damaged.push_back(base_.file(i).shown());
      // Going on would cut files out of order, so those later in kUndoOrder keep their bytes. The
      // list therefore never holds more than one name.
      break;
    }
  }
  if (!damaged.empty()) {
    return fail(formatted("cannot cut back an interrupted run's appends to %s; `veldrix-base check %d` "
                          "shows the base",
                          joined(damaged).c_str(), static_cast<int>(conference_)));
  }
  StepOutcome outcome;
  if (cut_some) {
    outcome.lines.push_back("recovered: an interrupted run had posted nothing; cut its own "
                            "bytes back from the base");
  }
  // Files that earlier runs posted are still posted: they go now.
  finish_removals(posted_earlier_only(std::move(record.folders)), Earlier::retry, outcome.lines);
  return outcome;
}

}  // namespace veldrix::msgbase

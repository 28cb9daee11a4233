// One run into a message base, as one transaction: every queued message is posted, or
// none is, and a posted message's file is removed exactly once, whatever stops the run
// (a failed call, a signal, a kill, a power cut). The board writes the same files and
// takes none of our locks, so the run changes only bytes it can show are its own.
//
// The run holds the base folder's lock from begin() to its end. begin() first reads
// the intent record (intent.h) that an interrupted run may have left and finishes or
// undoes that run. commit() then goes, each step synced before the next:
//   1. the intent record, pending: each file's size, the checksums of what the run
//      appends, the queue files to remove;
//   2. the sizes looked at again: when the board posted since the plan was made, the
//      plan moves behind its messages and step 1 is done again;
//   3. the appends, one write per base file, each synced before the next: all blocks
//      to .DAT, then the headers to .PTR, then the index records to .IDX, so that
//      whoever walks the index, also after a power cut, never meets a message whose
//      header or blocks are missing; each file must then end where the plan does,
//      else another writer appended at the same moment;
//   4. the record marked committed: this is the commit point;
//   5. the queue files removed by name in the door folder held open, and the folder
//      synced;
//   6. the record cleared.
// Anything that fails before the commit point cuts each base file back over the bytes
// the run put there, where nothing of another writer's follows them, and the queue
// stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "msgbase/intent.h"
#include "msgbase/intent_journal.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"

namespace veldrix::msgbase {

// A message file that the run removes once its message is posted.
struct QueuedFile {
  int file_number = 0;  // n of SDMSG.n
  std::string name;     // as the door folder spells it
  dosfs::FileIdentity identity;
};

struct StepOutcome {
  enum class Kind { done, failed, stopped } kind = Kind::done;
  std::vector<std::string> lines;  // for standard error, each without the program's name
};

class BaseTransaction {
 public:
  // `door` is the run's door folder, held open for the whole run.
  BaseTransaction(const MessageBase& base, std::int16_t conference, const dosfs::HeldFolder& door);

  // Locks the base (shared for a dry run, which then changes nothing and only says
  // what the real run would recover), reads the intent record and acts on it, opens
  // the three files and takes their sizes.
  StepOutcome begin(bool dry_run);
  // Instead of begin(): clears an interrupted run's record without cutting or removing
  // anything, for a sysop who has looked at what a refusal names.
  StepOutcome forget_interrupted_run();
  const BaseSizes& sizes() const { return sizes_; }

  // Whether `identity` is a queue file that an earlier run posted and could not remove:
  // it is not posted again.
  bool posted_earlier(const dosfs::FileIdentity& identity) const;
  // Those files, for a program that takes the steps on the base for another.
  std::vector<dosfs::FileIdentity> posted_earlier_files() const;

  // Appends what `plan` holds and commits it, then removes `posted`, the files of the
  // plan's messages in order. When the board posted meanwhile, the plan is moved
  // behind its messages first. `what` names the queued files for the failure line
  // ("SDMSG.1 to SDMSG.3").
  StepOutcome commit(RunPlan& plan, const std::vector<QueuedFile>& posted, const std::string& what);

  // Whether some posted file could not be removed: the run then ends with status 1.
  bool removal_failed() const { return removal_failed_; }

 private:
  StepOutcome fail(std::string line) const;
  std::string way_out() const;
  // A failure that leaves the record as it is: the line, then how the sysop goes on.
  StepOutcome refuse(std::string line) const;
  // The base locked and the record read; the outcome when the run ends there.
  std::optional<StepOutcome> lock_and_read(dosfs::LockMode mode, IntentFile& found);
  // The three base files opened where they exist, and their sizes taken.
  std::optional<StepOutcome> open_base_files(bool for_writing);

  // What begin() does about an interrupted run's record (recovery.cpp).
  StepOutcome recover(IntentFile& found);
  StepOutcome cut_back_interrupted(IntentRecord& record, const Recovery& recovery);

  // The protocol of commit(), step by step (transaction.cpp).
  StepOutcome base_full(const std::string& what) const;
  IntentRecord pending_record(const RunPlan& plan, const std::vector<QueuedFile>& posted) const;
  // The leftovers and the run's own queue files, by folder.
  std::vector<QueueFolder> queue_folders(const RunPlan& plan, const std::vector<QueuedFile>& posted) const;
  dosfs::Failure measure_sizes(BaseSizes& now);
  // Steps 1 to 4 once: what they came to.
  struct Attempt {
    enum class Kind { committed, board_posted, other_writer, failed, stopped } kind;
    dosfs::Failure failure;   // for failed
    bool committing = false;  // it failed at the commit byte
    BaseSizes sizes_now;             // for board_posted
  };
  Attempt attempt_commit(const RunPlan& plan, const std::vector<QueuedFile>& posted);
  // After the board posted: the plan moved behind its messages, else why it cannot be.
  std::optional<StepOutcome> move_plan_behind(RunPlan& plan, const Attempt& tried,
                                              const std::string& what);
  // The plan moved to follow the sizes the run has now; else why it cannot be: a base
  // file smaller than the plan found it, or a base that is full.
  std::optional<StepOutcome> move_plan(RunPlan& plan, const std::string& what) const;
  StepOutcome failure(const Attempt& tried, bool undone, const std::vector<std::string>& damaged,
                      bool foreign, const std::string& what) const;
  enum class Appended { done, failed, other_writer };
  Appended append_durably(const RunPlan& plan, dosfs::Failure& failure);
  dosfs::Error append_to(std::size_t i, std::span<const std::uint8_t> bytes);
  // Each cuts back only the run's own bytes, where nothing of another writer's follows
  // (else dosfs::kOtherWriter).
  bool undo_own_appends(const RunPlan& plan, std::vector<std::string>& damaged, bool& foreign);
  dosfs::Error undo_own_append(std::size_t i, std::span<const std::uint8_t> bytes);
  // Base file i back to `was`, on disk: removed, and its folder synced, when it did not
  // exist; else cut back and synced.
  int cut_back_to(std::size_t i, const FileSize& was);
  // The same, only while the file is still `seen` (its size, or missing); otherwise
  // another writer changed it since and nothing is cut.
  dosfs::Error cut_back_if_unchanged(std::size_t i, const FileSize& seen, const FileSize& was);
  bool roll_back(const RunPlan& plan, bool committing, std::vector<std::string>& damaged, bool& foreign);

  // The removals of posted files (removals.cpp).
  // Removes the entries' files that are still the ones recorded; what cannot be
  // removed is kept as a leftover, never posted again. `keep` leaves an earlier run's
  // leftovers untried: begin() tried them a moment ago.
  enum class Earlier { retry, keep };
  void finish_removals(std::vector<QueueFolder> folders, Earlier earlier,
                       std::vector<std::string>& lines);
  // What is left to remove, recorded (the record cleared when nothing is).
  void keep_as_leftovers(std::vector<QueueFolder> kept, std::vector<std::string>& lines);
  // Each recorded folder opened and matched with its recorded identity: `of` holds one
  // per folder (null for one that is gone, and its files with it), the door folder or
  // the one opened in its place in `opened`.
  struct HeldFolders {
    std::unique_ptr<dosfs::HeldFolder[]> opened;
    std::vector<const dosfs::HeldFolder*> of;
  };
  bool hold_folders(const std::vector<QueueFolder>& folders, HeldFolders& held,
                    std::string& problem) const;
  dosfs::Failure record_leftovers();  // the record cleared, or committed naming the leftovers

  // A new record, into a record file created where there was none.
  dosfs::Failure write_record(IntentRecord record);
  // A new base file's permissions: those of an existing one of the conference, else of
  // another SFMSG file in the folder, else the folder's read and write bits; the run's
  // umask narrows none of them, so a board running as another user can still read it.
  unsigned new_file_mode();
  unsigned first_fitting_mode() const;

  const MessageBase& base_;
  const std::string base_names_[kBaseFiles];  // as lines name the three files
  std::int16_t conference_;
  const dosfs::HeldFolder& door_;
  bool dry_run_ = false;
  dosfs::FolderLock lock_;
  IntentJournal journal_;
  // .PTR, .IDX and .DAT, in that order.
  dosfs::AppendFile files_[kBaseFiles];
  bool created_[kBaseFiles] = {false, false, false};
  std::uint64_t written_[kBaseFiles] = {0, 0, 0};  // by this run, not yet undone
  BaseSizes sizes_;
  std::optional<unsigned> new_file_mode_;
  std::vector<QueueFolder> leftovers_;  // posted by an earlier run, not yet removed
  bool removal_failed_ = false;
};

}  // namespace veldrix::msgbase

// One run into a message base, as one transaction: every queued message is posted, or
// none is, and a posted message's file is removed exactly once, whatever stops the run
// (a failed call, a signal, a kill, a power cut).
//
// The run holds the base folder's lock from begin() to its end. begin() first reads
// the intent record (intent.h) that an interrupted run may have left and finishes or
// undoes that run. commit() then goes, each step synced before the next:
//   1. the intent record, pending: the sizes before, the queue files to remove;
//   2. the appends, one write per base file: all blocks to .DAT, then the headers to
//      .PTR, then the index records to .IDX, so that whoever walks the index never
//      meets a message whose header or blocks are missing;
//   3. fdatasync of each base file (and of their folder when one was created); then
//      the record marked committed: this is the commit point;
//   4. the queue files removed, and their folder synced;
//   5. the record cleared.
// Anything that fails before the commit point cuts every base file back to its size
// before the run (a file the run created is removed), and the queue stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/lock.h"
#include "msgbase/intent.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"

namespace veldrix::msgbase {

// A message file that the run removes once its message is posted.
struct QueuedFile {
  int file_number = 0;  // n of SDMSG.n
  std::string path;     // absolute host path
  dosfs::FileIdentity identity;
  std::uint32_t message_number = 0;
};

struct StepOutcome {
  enum class Kind { done, failed, stopped } kind = Kind::done;
  std::vector<std::string> lines;  // for standard error, each without the program's name
};

class BaseTransaction {
 public:
  BaseTransaction(const MessageBase& base, std::int16_t conference, std::string door_folder);

  // Locks the base (shared for a dry run, which then changes nothing and only says
  // what the real run would recover), reads the intent record and acts on it, opens
  // the three files and takes their sizes.
  StepOutcome begin(bool dry_run);
  const BaseSizes& sizes() const { return sizes_; }

  // Whether `identity` is a queue file that an earlier run posted and could not remove:
  // it is not posted again.
  bool posted_earlier(const dosfs::FileIdentity& identity) const;

  // Appends what `plan` holds and commits it, then removes `posted`. `what` names the
  // queued files for the failure line ("SDMSG.1 to SDMSG.3").
  StepOutcome commit(const RunPlan& plan, const std::vector<QueuedFile>& posted,
                     const std::string& what);

  // Whether some posted file could not be removed: the run then ends with status 1.
  bool removal_failed() const { return removal_failed_; }

 private:
  StepOutcome fail(std::string line);
  int open_base_files();
  StepOutcome recover(IntentReading reading, const IntentRecord& found);
  int cut_back_to(const BaseSizes& before, std::vector<std::string>& damaged);
  bool rollback(const BaseSizes& before, std::vector<std::string>& damaged);
  const BaseFile& base_file(std::size_t i) const;
  // if_unchanged leaves a file that is no longer the one recorded: a new message.
  // as_read leaves an earlier run's leftovers, which begin() has tried.
  enum class Removals { as_read, if_unchanged };
  void finish_removals(std::vector<IntentEntry> entries, Removals removals,
                       std::vector<std::string>& lines);
  int write_record(const IntentRecord& record);
  // The record cleared, or committed naming the leftovers.
  int record_leftovers();
  int write_state(IntentState state);
  int append_all(const RunPlan& plan, const BaseFile*& failed);
  int make_durable(const BaseFile*& failed);
  // A new base file's permissions: those of an existing one of the conference, else of
  // another SFMSG file in the folder, else the folder's read and write bits; the run's
  // umask narrows none of them, so a board running as another user can still read it.
  unsigned new_file_mode();
  unsigned first_fitting_mode() const;

  const MessageBase& base_;
  std::int16_t conference_;
  std::string door_folder_;
  bool dry_run_ = false;
  dosfs::FolderLock lock_;
  dosfs::RecordFile intent_;
  // .PTR, .IDX and .DAT, in that order.
  dosfs::AppendFile files_[3];
  bool created_[3] = {false, false, false};
  BaseSizes sizes_;
  std::optional<unsigned> new_file_mode_;
  std::vector<IntentEntry> leftovers_;  // posted by an earlier run, not yet removed
  bool removal_failed_ = false;
};

}  // namespace veldrix::msgbase

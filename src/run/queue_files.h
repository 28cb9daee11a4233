// The queue's files as a run reads them: each SDMSG.n opened (never through a link, and
// refused while another program has it open for writing), some read ahead on threads,
// its message read into the run's plan, and what it read kept for the posts' lines
// and the removals. Which files are tried and which wait is run/queue_rules.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "dosfs/folder.h"
#include "msgbase/base_files.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"
#include "run/base_steps.h"
#include "run/driver.h"
#include "run/flag.h"
#include "run/run_account.h"

namespace veldrix::run {

// What every part of a run's posting shares.
struct Posting {
  dosfs::PathResolver& resolver;
  const RunSettings& settings;
  const RunOptions& options;
  const msgbase::MessageBase& base;
  const dosfs::HeldFolder& door;
  const DoorFlag* flag;  // in a flagged run, the flag it noted; else null
  RunAccount& account;
};

// Where a part of the queue starts, and what it starts on.
struct QueueStart {
  int first = 1;
  int posted_through = 0;  // a number up to this one whose file is missing was posted
  bool part_recorded = false;  // VELDRIX.NXT names the part being posted
  std::optional<msgbase::BaseSizes> planned;  // a dry run's earlier parts, as if posted
};

// A queued message as --verbose and --dry-run show it.
struct ShownPost {
  std::string file_name;
  std::string to_name;
  std::string subject;
  std::size_t dropped = 0;  // characters of its text past the text blocks
};

// The queue as the run reads it, and what it will post.
struct Queue {
  std::vector<msgbase::QueuedFile> files;
  std::vector<ShownPost> posts;  // for --verbose and --dry-run
  std::string first_name;
  std::string last_name;
  int missing = 0;  // the number whose file ended the queue; 0 when it ran to the last
  // The part held as many messages as memory allows: the queue goes on after it.
  bool part_full = false;
  std::optional<msgbase::BaseSizes> planned_after;  // in a dry run: the base after the part
  bool removal_failed = false;  // a posted file could not be removed: the run ends with 1
  // Files not posted because their door session may still be writing them, each as
  // "SDMSG.n <why>": a run without a flag ends its queue at the first of them; a
  // flagged run skips them, and they were written before its flag (later ones are in
  // `newer`).
  std::vector<std::string> unfinished;
  std::string writers_unknown;  // why the system could not tell writers, once
  std::vector<std::string> newer;  // in a flagged run: those written after the flag

  // "SDMSG.1 to SDMSG.4", or the one file's name.
  std::string what() const;
};

// Reads the part of the queue from `start` into `plan`; an exit status when the run
// ends here. A file that another program has open for writing, that has not rested as
// long as the sysop asked, or that changed or was opened for writing while the run
// read it, is not posted: without a flag the queue ends there, and nothing before it
// is posted either. With a flag, those and the files last modified after the flag are
// skipped, left for a later flag: their door session may still be writing them.
std::optional<int> read_queue(const Posting& run, const BaseSteps& steps,
                              const QueueStart& start, msgbase::RunPlan& plan, Queue& queue);

// The posts' lines, with the numbers the plan gives them now.
void print_posts(const RunAccount& account, const Queue& queue, const msgbase::RunPlan& plan);

}  // namespace veldrix::run

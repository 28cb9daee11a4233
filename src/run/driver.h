// The whole run, in the current directory: settings, host look-ups, then SDMSG.1,
// SDMSG.2, ... up to SDMSG.998, read in order until the first that does not exist (the
// files after it wait, named on stderr) and posted together as one transaction: every
// message or none (see msgbase/transaction.h). The run holds a lock on the current
// folder throughout, so a second run there waits for it and then finds only what is
// left, and the base's lock from before it reads the queue to its end. SIGINT, SIGTERM
// and SIGHUP stop the run before its commit point, with nothing posted or removed;
// after it the removals are finished first. With --flagged, a run goes on only once
// the door has left its flag, and posts the files written before it (run/flag.h).
#pragma once

#include <string>

#include "dosfs/files.h"

namespace veldrix::run {

// What the sysop asked for. Without --verbose or --dry-run the run prints nothing but
// the one line that names the queue files a gap in the numbering keeps back, which a
// flagged run has none of.
struct RunOptions {
  bool verbose = false;  // the settings, the resolved paths and each post, on stderr
  bool dry_run = false;  // the same lines, but nothing is written or removed
  // Runs only once the door has left its flag (run/flag.h), and posts only the queue
  // files written before it, a gap in the numbering ending nothing; the flag goes
  // after a run that succeeded. Without a flag the run ends at once, having read
  // nothing.
  bool flagged = false;
  // Clears an interrupted run's record, cutting and removing nothing, and posts nothing.
  bool forget_interrupted_run = false;
  // A queue file last modified less than this many seconds ago is not posted yet, as
  // one that another program has open for writing never is: the whole queue waits
  // for a later run, since posting the files before it would leave it behind a gap (a
  // flagged run skips it and keeps its flag). 0: no such wait.
  int settle_seconds = 0;
  // Appends one line per run to this file (opened before anything is read, and before
  // a run started by root becomes anyone else; exit 2 when it cannot be, or may not be:
  // dosfs::LogFile): the time, the door folder, what was posted or why not. A run with
  // nothing to post writes none unless `verbose`; a line that cannot be written is a
  // warning on stderr and leaves the exit status as it was.
  std::string log_path;
  // In a watch, and in a run in folders named (run/door_folders.h): every line names
  // the door folder, and a failure that no line said yet (a stop signal, a missing
  // VELDRIX.CFG) is said in one.
  bool name_folder = false;
  // In a watch: a run that found the flag says in one line what it posted.
  bool say_each_run = false;
  // In a watch: ends the line that says why the run failed, telling when it is tried
  // again ("; tried again in 2 s, ..."); the log's line goes without it.
  std::string retry_note;
  // Waits for another run's lock on the door folder; without, a held lock fails the
  // run at once (a watch tries the folder again later, not holding up the others).
  bool wait_for_folder_lock = true;
};

// The exit status (common/posting.h).
int run_veldrix(const RunOptions& options = {});

// The same with the log open already, or closed for none: a watch opens it once, where
// veldrix started, before any of its runs changes folder or becomes another user.
int run_veldrix(const RunOptions& options, dosfs::LogFile& log);

// Opens the log that `options` names, its path made absolute first (`log` stays closed
// for none): 0, or the exit status, the line on stderr said, when it cannot or may not
// be opened.
int open_log(const RunOptions& options, dosfs::LogFile& log);

}  // namespace veldrix::run

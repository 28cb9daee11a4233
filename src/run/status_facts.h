// What `veldrix --status` finds in one door folder, gathered as a run would find it
// and then said in lines for a person or as JSON for a script (status_print.cpp). The
// look only reads: it takes the door folder's and the base's locks shared, without
// waiting long, and writes and removes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/message.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/location.h"
#include "run/driver.h"

namespace veldrix::run {

// How long the look waits for a run that holds the door folder or the base: a
// moment, never the minute a run waits for another.
inline constexpr std::chrono::milliseconds kStatusLockWait{1500};

// A queue file that the next run does not post, and why, in the run's words.
struct WaitingFile {
  enum class Reason {
    gap,               // a plain run: behind the missing file
    open_for_writing,  // another program has it open for writing, or opened it
    unsettled,         // modified less than --settle ago, or dated within it past the present
    newer_than_flag,   // a flagged run: written after the flag
    posted_earlier,    // an earlier run posted it and could not remove it
    unreadable,        // cannot be opened: the run fails on it
  } reason = Reason::gap;
  int number = 0;    // n of SDMSG.n
  std::string name;  // "SDMSG.7"
  std::string why;   // the run's words after the name: "is open for writing in another program"
};

struct QueueFacts {
  bool looked = false;       // the folder could be listed
  std::size_t files = 0;     // SDMSG.n there, 1 to 998
  int first = 0;             // their lowest number, 0 for none
  int last = 0;              // their highest
  std::size_t to_post = 0;   // how many the next run posts, as things are now
  int missing = 0;           // a plain run: the number whose file is missing (0: none)
  bool all_wait = false;     // a plain run: an unfinished file holds the whole queue back
  std::vector<WaitingFile> waiting;  // in number order
  std::vector<std::string> notes;    // what else the run would say of its files
};

struct BaseRoom {
  bool exists = false;            // .PTR, .IDX or .DAT is there
  std::uint64_t messages = 0;     // whole index records
  std::uint64_t blocks = 0;       // whole blocks of .DAT
  bool full = false;              // no message's header can point past its last block
  std::string shape_fault;        // the run's refusal of its sizes, empty when sound
};

struct FolderStatus {
  std::string folder;      // absolute, as a run there names it in the log
  std::string trouble;     // why the folder could not be looked at further, when it could not
  bool settings_read = false;
  RunSettings settings;
  msgbase::MessageBase base;
  std::string refusal;     // why a run would not start with these settings
  std::string busy;        // a run holds the folder or the base now, so some facts move
  bool flag_there = false;
  std::string flag_name;
  std::string flag_time;   // its modification time, local
  QueueFacts queue;
  std::string log_path;    // the runs' log, as --log named it; empty for none
  std::string last_run;    // the log's last line for this folder, without the folder
  std::string log_error;   // why the log could not be read
  bool record_looked = false;
  std::string record_error;  // the intent record or the base could not be read
  msgbase::InterruptedRun interrupted;
  bool interrupted_here = false;  // the record is of a run in this folder
  BaseRoom room;

  // Something there waits for the sysop: runs refuse, files stay behind, or the base
  // takes no more.
  bool needs_sysop() const;
};

// Looks at the current folder, judged as runs started with `options` (--flagged,
// --settle, --log) would judge it; `log_path` is the log's absolute path, or empty.
FolderStatus look_at_current_folder(const RunOptions& options, const std::string& log_path);

// The queue's part of it (status_queue.cpp), with the door folder's listing and the
// files that an earlier run posted and could not remove.
QueueFacts look_at_queue(dosfs::PathResolver& resolver, const RunOptions& options,
                         const msgbase::InterruptedRun& interrupted);

// The lines for a person: the folder, then each fact after a label, aligned.
std::string status_lines(const FolderStatus& status);
// One JSON object, on one line.
std::string status_json(const FolderStatus& status);

}  // namespace veldrix::run

// The queue's rules: which numbers a run tries, which files it posts now and which wait,
// and why. None of them opens a queue file, posts or removes anything, or says a line:
// they take what a look at the door folder found, so that a caller that only reads (a
// status report) tells what a run would do by the same rules.
//
// A run without a flag posts SDMSG.1, SDMSG.2, ... up to the first number that has no
// file; the files after that gap wait for a later run. A flagged run posts every queue
// file there, past any gap, that was last modified no later than its flag (run/flag.h).
// A file that another program has open for writing, or that has not rested for
// --settle seconds, is not whole yet: without a flag the whole queue waits for it; a
// flagged run skips it and keeps its flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"

namespace veldrix::run {

// Why a queue file that another program holds open for writing is not posted.
inline constexpr const char* kOpenForWritingWhy = "is open for writing in another program";

// The numbers above `after` of the queue files in the door folder (the current one), in
// order, from the resolver's one listing of it: a folder that may hold a great many
// other files is listed once, and no number that is not there is tried.
std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver, int after = 0);

// The numbers a run tries: for a flagged run those there, which a gap does not end;
// else every one from `first`, up to the first missing.
std::vector<int> numbers_to_try(dosfs::PathResolver& resolver, bool flagged, int first);

// How many messages the next part of the queue may hold: all of them where memory is
// not scarce, else as many as the memory left takes, one at least.
std::size_t messages_that_fit();

// Why a queue file that opened may not be whole yet, when the sysop asked the run to
// wait `settle_seconds` until its files have rested; empty when it may be posted. `now`
// in seconds since 1970, read after the file was opened.
std::string unsettled(const dosfs::FileIdentity& identity, int settle_seconds, std::int64_t now);

// How many seconds a queue file is dated past the present where that tells nothing of
// when it was written, and a run waits on its date (`settle_seconds` above 0, or
// `flagged`): more than `settle_seconds`, which no program writing it now stamps; the
// clock was set back since. Such a file counts as settled, and as written before the
// flag, rather than hold the queue until the clock comes round again, perhaps a day
// later. 0 for any other file.
std::int64_t seconds_past_present(const dosfs::FileIdentity& identity, int settle_seconds,
                                  bool flagged, std::int64_t now);

// The line that says so, for `name` dated `ahead` seconds past the present; `flag_name`
// is the flag's in a flagged run, else empty.
std::string dated_past_present_line(const std::string& name, std::int64_t ahead,
                                    int settle_seconds, const std::string& flag_name);

// Why a queue file that has been read is not posted as it was read: another program
// began to open it for writing meanwhile (that open waited for the run's lease, and
// writes once the file is closed), or its size or time changed; empty when it is as
// its open found it.
const char* changed_while_read(dosfs::SinceOpen found);

// The numbers of the queue files that the missing one keeps from a run without a flag,
// in order; none when `missing` is 0 (the queue ran to its last number).
std::vector<int> waiting_files(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                               int missing);

}  // namespace veldrix::run

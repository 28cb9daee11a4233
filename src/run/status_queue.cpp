// The queue as `veldrix --status` sees it: the files there, and which of them the next
// run posts, by the run's own rules (run/queue_rules.h) for a gap, a file still open for
// writing, --settle, a file dated past the present and a flag, and the files that an
// earlier run posted. Each file is opened as a run opens it, refusing links and writers,
// and closed at once: nothing of it is read.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "run/flag.h"
#include "run/queue_part.h"
#include "run/queue_rules.h"
#include "run/status_facts.h"

namespace veldrix::run {
namespace {

using Reason = WaitingFile::Reason;

bool posted_earlier(const dosfs::FileIdentity& identity, const msgbase::InterruptedRun& interrupted) {
  for (const dosfs::FileIdentity& posted : interrupted.not_posted_again) {
    if (posted == identity) return true;
  }
  return false;
}

// What keeps the opened queue file `name` from the next run, in the run's words; none
// when it is posted, a note said for a file whose date tells nothing.
std::optional<WaitingFile> judged(const std::string& name, const dosfs::FileIdentity& identity,
                                  const RunOptions& options, const DoorFlag* flag,
                                  const msgbase::InterruptedRun& interrupted, std::int64_t now,
                                  QueueFacts& queue) {
  const int settle = options.settle_seconds;
  if (posted_earlier(identity, interrupted)) {
    return WaitingFile{Reason::posted_earlier, 0, name,
                       "was posted by an earlier run: the next run removes it and does not post it again"};
  }
  if (const std::int64_t ahead = seconds_past_present(identity, settle, flag != nullptr, now)) {
    queue.notes.push_back(dated_past_present_line(name, ahead, settle, flag ? flag->name : std::string()));
    return std::nullopt;
  }
  if (flag != nullptr && !written_by_flag_time(identity, *flag)) {
    return WaitingFile{Reason::newer_than_flag, 0, name,
                       formatted("is newer than %s: it waits for a later flag", flag->name.c_str())};
  }
  std::string why = unsettled(identity, settle, now);
  if (why.empty()) return std::nullopt;
  return WaitingFile{Reason::unsettled, 0, name, std::move(why)};
}

// The queue file SDMSG.n opened and judged: ENOENT when it is not there, else 0 with
// `waiting` set when the next run does not post it.
int look_at_file(dosfs::PathResolver& resolver, const RunOptions& options, const DoorFlag* flag,
                 const msgbase::InterruptedRun& interrupted, int n, QueueFacts& queue,
                 std::optional<WaitingFile>& waiting) {
  const std::string name = formatted("SDMSG.%d", n);
  dosfs::InputFile file;
  const dosfs::Error error = file.open(resolver.resolve(name), dosfs::Links::refuse, dosfs::Writers::refuse);
  // Read after the open, as a run reads it, so that a file written meanwhile is never
  // dated past it.
  const std::int64_t now = dosfs::seconds_since_1970();
  if (error == ENOENT || error == EISDIR) return ENOENT;
  if (error == dosfs::kOpenForWriting) {
    waiting = WaitingFile{Reason::open_for_writing, 0, name, kOpenForWritingWhy};
  } else if (error) {
    waiting = WaitingFile{Reason::unreadable, 0, name,
                          formatted("cannot be read: %s; a run fails on it, posting nothing", dosfs::error_text(error).c_str())};
  } else {
    waiting = judged(name, file.identity(), options, flag, interrupted, now, queue);
  }
  if (waiting) waiting->number = n;
  return 0;
}

// What a waiting file means for the rest of the queue, added to its words.
void add_consequence(WaitingFile& waiting, bool flagged, bool& all_wait) {
  if (waiting.reason == Reason::unreadable) {
    all_wait = true;  // the run ends on it, posting nothing
    return;
  }
  const bool unfinished = waiting.reason == Reason::open_for_writing || waiting.reason == Reason::unsettled;
  if (!unfinished) return;
  if (flagged) {
    waiting.why += ": it waits for a later run";
  } else {
    waiting.why += ": the whole queue waits for a later run";
    all_wait = true;
  }
}

}  // namespace

QueueFacts look_at_queue(dosfs::PathResolver& resolver, const RunOptions& options,
                         const msgbase::InterruptedRun& interrupted) {
  QueueFacts queue;
  dosfs::HeldFolder door;
  queue.looked = door.open_current() == 0;
  if (!queue.looked) return queue;
  const std::vector<int> there = listed_queue_numbers(resolver);
  queue.files = there.size();
  if (!there.empty()) {
    queue.first = there.front();
    queue.last = there.back();
  }
  std::optional<DoorFlag> flag;
  if (options.flagged && find_flag(resolver, door, flag.emplace()) != 0) {
    if (!there.empty()) queue.notes.push_back(formatted("no %s: a --flagged run posts nothing", kFlagFileName));
    return queue;
  }
  // Past the parts of a long queue that VELDRIX.NXT says an earlier run posted and
  // removed, a missing number ends nothing.
  int posted_through = 0;
  if (flag || read_queue_part(posted_through) != 0) posted_through = 0;
  for (const int n : numbers_to_try(resolver, flag.has_value(), 1)) {
    std::optional<WaitingFile> waiting;
    if (look_at_file(resolver, options, flag ? &*flag : nullptr, interrupted, n, queue, waiting) == ENOENT) {
      if (flag || n <= posted_through) continue;
      queue.missing = n;
      break;
    }
    if (!waiting) {
      ++queue.to_post;
      continue;
    }
    add_consequence(*waiting, flag.has_value(), queue.all_wait);
    queue.waiting.push_back(std::move(*waiting));
    if (queue.all_wait) {
      queue.to_post = 0;
      return queue;
    }
  }
  for (const int n : waiting_files(resolver, door, queue.missing)) {
    queue.waiting.push_back({Reason::gap, n, formatted("SDMSG.%d", n),
                             formatted("waits behind the missing SDMSG.%d", queue.missing)});
  }
  return queue;
}

}  // namespace veldrix::run

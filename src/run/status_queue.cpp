// The queue as `veldrix --status` sees it: the files there, and which of them the next
// run posts, by the run's own rules for a gap, a file still open for writing, --settle,
// a file dated past the present, a flag, and the files an earlier run posted. Each
// file is opened as a run opens it, refusing writers, and closed at once: nothing is
// read of it.
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "run/flag.h"
#include "run/queue_part.h"
#include "run/status_facts.h"

namespace veldrix::run {
namespace {

// TEMPORARY until the driver's queue rules have a header of their own.
std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver, int after = 0) {
  std::array<bool, kLastQueueFile + 1> listed{};
  for (const std::string& name : resolver.regular_files_starting("", "SDMSG.")) {
    const std::optional<int> n = queue_file_number(std::string_view(name).substr(6));
    if (n && *n <= kLastQueueFile) listed[static_cast<std::size_t>(*n)] = true;
  }
  std::vector<int> numbers;
  for (int n = after + 1; n <= kLastQueueFile; ++n) {
    if (listed[static_cast<std::size_t>(n)]) numbers.push_back(n);
  }
  return numbers;
}
std::string unsettled(const dosfs::FileIdentity& identity, const RunOptions& options,
                      std::int64_t now) {
  if (options.settle_seconds == 0) return {};
  const std::int64_t age = now - identity.modified_seconds;
  if (age >= options.settle_seconds) return {};
  if (age < 0) {
    return formatted("is dated %lld seconds past the present, not more than --settle=%d",
                     static_cast<long long>(-age), options.settle_seconds);
  }
  return formatted("was modified %lld seconds ago, less than --settle=%d",
                   static_cast<long long>(age), options.settle_seconds);
}
std::string dated_past_present_note(const std::string& name, const dosfs::FileIdentity& identity,
                        const RunOptions& options, const DoorFlag* flag, std::int64_t now) {
  if (options.settle_seconds == 0 && flag == nullptr) return {};
  const std::int64_t ahead = identity.modified_seconds - now;
  if (ahead <= options.settle_seconds) return {};
    const int settle = options.settle_seconds;
    const std::string beyond = settle > 0 ? formatted(", more than --settle=%d", settle) : "";
    const std::string counts =
        flag == nullptr ? std::string("settled")
                        : formatted("%swritten before %s", settle > 0 ? "settled and " : "",
                                    flag->name.c_str());
    return formatted("%s is dated %lld seconds past the present%s: the clock was set back "
                         "since it was written, and it counts as %s",
                         name.c_str(), static_cast<long long>(ahead), beyond.c_str(),
                         counts.c_str());
}
// END TEMPORARY

bool posted_earlier(const dosfs::FileIdentity& identity, const msgbase::InterruptedRun& interrupted) {
  for (const dosfs::FileIdentity& posted : interrupted.not_posted_again) {
    if (posted == identity) return true;
  }
  return false;
}

// What the run would find of one queue file; true when it is posted.
bool judge_file(dosfs::PathResolver& resolver, const RunOptions& options, const DoorFlag* flag,
                const msgbase::InterruptedRun& interrupted, int n, QueueFacts& queue) {
  const std::string name = formatted("SDMSG.%d", n);
  const std::string path = resolver.resolve(name);
  dosfs::InputFile file;
  const int error = file.open(path, dosfs::Links::refuse, dosfs::Writers::refuse);
  const std::int64_t now = dosfs::seconds_since_1970();
  WaitingFile waiting{WaitingFile::Reason::open_for_writing, n, name, {}};
  if (error == dosfs::kOpenForWriting) {
    waiting.why = "is open for writing in another program";
  } else if (error != 0) {
    waiting.reason = WaitingFile::Reason::unreadable;
    waiting.why = formatted("cannot be read: %s; the run fails on it", dosfs::error_text(error).c_str());
  } else if (posted_earlier(file.identity(), interrupted)) {
    waiting.reason = WaitingFile::Reason::posted_earlier;
    waiting.why = "was posted by an earlier run: the next run removes it and does not post it again";
  } else if (const std::string dated = dated_past_present_note(name, file.identity(), options, flag, now);
             !dated.empty()) {
    queue.notes.push_back(dated);
    return true;
  } else if (flag != nullptr && !written_by_flag_time(file.identity(), *flag)) {
    waiting.reason = WaitingFile::Reason::newer_than_flag;
    waiting.why = formatted("is newer than %s: it waits for a later flag", flag->name.c_str());
  } else if (std::string why = unsettled(file.identity(), options, now); !why.empty()) {
    waiting.reason = WaitingFile::Reason::unsettled;
    waiting.why = std::move(why);
  } else {
    return true;
  }
  if (flag == nullptr && waiting.reason != WaitingFile::Reason::posted_earlier &&
      waiting.reason != WaitingFile::Reason::unreadable) {
    waiting.why += ": the whole queue waits for a later run";
    queue.all_wait = true;
  } else if (flag != nullptr && waiting.reason != WaitingFile::Reason::newer_than_flag &&
             waiting.reason != WaitingFile::Reason::posted_earlier) {
    waiting.why += ": it waits for a later run";
  }
  queue.waiting.push_back(std::move(waiting));
  return false;
}

}  // namespace

QueueFacts look_at_queue(dosfs::PathResolver& resolver, const RunOptions& options,
                         const msgbase::InterruptedRun& interrupted) {
  QueueFacts queue;
  const std::vector<int> there = listed_queue_numbers(resolver);
  queue.looked = true;
  queue.files = there.size();
  if (!there.empty()) {
    queue.first = there.front();
    queue.last = there.back();
  }
  std::optional<DoorFlag> flag;
  if (options.flagged) {
    dosfs::HeldFolder door;
    if (door.open_current() != 0 || find_flag(resolver, door, flag.emplace()) != 0) {
      if (!there.empty()) queue.notes.push_back(formatted("no %s: a --flagged run posts nothing", kFlagFileName));
      return queue;
    }
  }
  // A plain run starts at SDMSG.1 and ends at the first number missing, but for those
  // that VELDRIX.NXT says an earlier run posted, in parts, and removed.
  int posted_through = 0;
  if (!flag && read_queue_part(posted_through) != 0) posted_through = 0;
  std::vector<bool> listed(kLastQueueFile + 1);
  for (const int n : there) listed[static_cast<std::size_t>(n)] = true;
  for (int n = 1; n <= kLastQueueFile; ++n) {
    if (!listed[static_cast<std::size_t>(n)]) {
      if (flag || n <= posted_through) continue;
      queue.missing = n;
      break;
    }
    if (judge_file(resolver, options, flag ? &*flag : nullptr, interrupted, n, queue)) {
      ++queue.to_post;
    } else if (queue.all_wait) {
      queue.to_post = 0;
      return queue;
    }
  }
  for (const int n : there) {
    if (queue.missing == 0 || n < queue.missing) continue;
    queue.waiting.push_back({WaitingFile::Reason::gap, n, formatted("SDMSG.%d", n),
                             formatted("waits behind the missing SDMSG.%d", queue.missing)});
  }
  return queue;
}

}  // namespace veldrix::run

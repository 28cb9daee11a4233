#include "run/driver.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "common/message.h"
#include "common/posting.h"
#include "config/host_lookup.h"
#include "config/preflight.h"
#include "config/root_checks.h"
#include "config/settings.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "dosfs/memory.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "intake/queue_name.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"
#include "run/base_steps.h"
#include "run/flag.h"
#include "run/queue_part.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {


// What one run did, for its line in the log and in a watch. A process does one run at
// a time, so the run keeps it here rather than hand it through every step.
struct RunAccount {
  std::string folder_prefix;  // "<door folder>: " before each line, in a watch
  bool flag_found = false;    // in a flagged run: it went on past the look for the flag
  std::string failure;        // the first line that said why the run failed
  bool failure_said = false;  // that line is on stderr already
  std::size_t posted = 0;
  std::uint32_t first_number = 0;
  std::uint32_t last_number = 0;
  int conference = 0;
};
RunAccount account;

void print_line(const std::string& line) {
  std::fprintf(stderr, "veldrix: %s\n", on_one_line(account.folder_prefix + line).c_str());
}

void note_failure(const std::string& line, bool said = true) {
  if (!account.failure.empty()) return;
  account.failure = line;
  account.failure_said = said;
}

int failed(const std::string& line) {
  note_failure(line);
  print_line(line);
  return kExitPostFailed;
}

int stopped() {
  note_failure(formatted("stopped by signal %d", dosfs::stop_signal()), /*said=*/false);
  return kExitSignalled + dosfs::stop_signal();
}

// A refusal of the configuration, "veldrix: ...\n" as preflight.h words it.
int refused(const std::string& refusal) {
  constexpr std::string_view kProgram = "veldrix: ";
  std::string line = refusal.substr(refusal.starts_with(kProgram) ? kProgram.size() : 0);
  while (line.ends_with('\n')) line.pop_back();
  note_failure(line);
  print_line(line);
  return kExitConfiguration;
}

// The settings file and what the host's files add to it; an exit status when the run
// ends here.
std::optional<int> read_settings(dosfs::PathResolver& resolver, RunSettings& settings) {
  const int error = config::read_settings_file(resolver, settings);
  if (error == ENOENT) {
    // The host's batch files expect exactly this, line feed before carriage return.
    std::fputs("Error: Cannot find config file (VELDRIX.CFG)\n\r", stdout);
    note_failure(formatted("cannot find %s", config::kSettingsFileName), /*said=*/false);
    return kExitDone;
  }
  if (error != 0) {
    return failed(formatted("cannot read %s: %s", config::kSettingsFileName,
                            dosfs::error_text(error).c_str()));
  }
  if (const std::optional<std::string> problem = config::read_host_files(resolver, settings)) {
    return failed(*problem);
  }
  return std::nullopt;
}

// The outcome's exit status, when it ends the run.
std::optional<int> ending(const msgbase::StepOutcome& outcome) {
  for (const std::string& line : outcome.lines) print_line(line);
  if (outcome.kind == msgbase::StepOutcome::Kind::failed) {
    if (!outcome.lines.empty()) note_failure(outcome.lines.front());
    return kExitPostFailed;
  }
  if (outcome.kind == msgbase::StepOutcome::Kind::stopped) return stopped();
  return std::nullopt;
}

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

  std::string what() const {
    if (first_name == last_name) return first_name;
    return formatted("%s to %s", first_name.c_str(), last_name.c_str());
  }
};

// The posts' lines, with the numbers the plan gives them now.
void print_posts(const Queue& queue, const msgbase::RunPlan& plan) {
  for (std::size_t i = 0; i < queue.posts.size(); ++i) {
    const ShownPost& post = queue.posts[i];
    print_line(describe_post(post.file_name, plan.messages()[i], post.to_name, post.subject));
    if (post.dropped > 0) print_line(describe_cut(post.file_name, post.dropped));
  }
}


// Opens SDMSG.n: as written while the folder holds it so; else in the case the queue
// was last found in (a door on a case-sensitive host writes all its files alike), and
// through the resolver, which tells the missing name by its cases or lists the folder
// once, for a queue written in another case. Where the resolver has the folder's
// listing, it answers without a look-up. Never through a link: whoever may write the
// door folder could point one at a file that the run may read and the board's users
// may not, and have it posted.
class MessageFileOpener {
 public:
  explicit MessageFileOpener(dosfs::PathResolver& resolver) : resolver_(resolver) {}

  // 0 with `path` set, ENOENT when there is none (a folder of that name counts as
  // none), or the error of opening it. `missing_as_written`: an open of `name` as
  // written found nothing already.
  int open(const std::string& name, dosfs::DosTextReader& file, std::string& path,
           bool missing_as_written = false) {
    if (!through_listing_ || !resolver_.has_listed("")) {
      for (const std::string& tried : {missing_as_written ? std::string() : name, in_case_found(name)}) {
        if (tried.empty()) continue;
        path = tried;
        const int error = open_as(path, file);
        if (error != ENOENT) return missing_if_folder(error);
      }
      through_listing_ = true;
    }
    path = resolver_.resolve(name);
    const int error = missing_if_folder(open_as(path, file));
    if (error == 0) note_case(name, dosfs::host_name_of(path));
    return error;
  }

  // Whether the queue's names are opened as written, as the door writes them.
  bool opens_as_written() const { return !through_listing_; }

  static int missing_if_folder(int error) { return error == EISDIR ? ENOENT : error; }

 private:
  static int open_as(const std::string& path, dosfs::DosTextReader& file) {
    return file.open(path, dosfs::Links::refuse, dosfs::Writers::refuse);
  }

  // `name` with its letters in the case the queue was last found in; empty when none
  // was, or when that is its own.
  std::string in_case_found(const std::string& name) const {
    if (case_found_.empty() || name.starts_with(case_found_)) return {};
    return case_found_ + name.substr(case_found_.size());
  }

  // The letters of `found`, the file the resolver gave for `name` ("sdmsg." of
  // "sdmsg.12"), when they are in another case than `name`'s.
  void note_case(const std::string& name, const std::string& found) {
    const std::size_t letters = name.find('.') + 1;
    if (found.size() != name.size() || found.compare(0, letters, name, 0, letters) == 0) return;
    case_found_ = found.substr(0, letters);
  }

  dosfs::PathResolver& resolver_;
  bool through_listing_ = false;
  std::string case_found_;
};

// The queue's files as the in-order parse takes them, some read ahead of it on threads
// (dosfs::ReadAhead): a window of files is read ahead once its last one is there as
// written, the door having written the ones before it first, and the next window while
// the parse takes this one; else, or while the queue is found in another case, each is
// opened as the parse reaches it. What each open gave is then looked at in order, as if
// it had been opened there: the gap, the links and writers refused, --settle and a
// flagged run's rules are decided by the parse alone. Files read ahead past the queue's
// end are closed unread.
class QueueFiles {
 public:
  QueueFiles(MessageFileOpener& opener, const std::vector<int>& numbers)
      : opener_(opener), numbers_(numbers), shape_(dosfs::read_ahead_shape()) {}

  static std::string name_of(int n) { return intake::queue_name(n); }

  // The file of numbers[i], taken in turn from 0 on: 0 with `path` set, ENOENT when
  // there is none, or the error of opening it; `file` is its reader, open or not.
  int open(std::size_t i, dosfs::DosTextReader*& file, std::string& path) {
    if (i >= read_end_) begin_window(i);
    if (i == window_start_ && read_end_ < numbers_.size()) begin_window(read_end_);
    if (i >= read_end_) {
      file = &in_turn_.file;
      return opener_.open(name_of(numbers_[i]), in_turn_.file, path);
    }
    dosfs::FileReadAhead& slot = ahead_->at(i);
    file = &slot.file;
    path = slot.path;
    if (slot.error != ENOENT) return MessageFileOpener::missing_if_folder(slot.error);
    return opener_.open(slot.path, slot.file, path, /*missing_as_written=*/true);
  }

 private:
  // The window from `first` read ahead, when its last file, opened first, is there: else
  // the queue ends in it (or is in another case), and each file of it is opened as the
  // parse reaches it.
  // Once a window's last file was missing, no window is tried before the parse has
  // reached it: the queue ends there, unless the door writes it meanwhile.
  void begin_window(std::size_t first) {
    if (first < shape_.one_by_one || shape_.window <= 1 || !opener_.opens_as_written()) return;
    if (missing_ && first <= *missing_) return;
    if (!ahead_) ahead_ = std::make_unique<dosfs::ReadAhead>(shape_, dosfs::Links::refuse, dosfs::Writers::refuse);
    const std::size_t end = std::min(first + shape_.window, numbers_.size());
    const dosfs::FileReadAhead& last = ahead_->read_now(end - 1, name_of(numbers_[end - 1]));
    if (MessageFileOpener::missing_if_folder(last.error) == ENOENT) {
      missing_ = end - 1;
      return;
    }
    names_.clear();
    for (std::size_t k = first; k + 1 < end; ++k) names_.push_back(name_of(numbers_[k]));
    ahead_->start(first, names_);
    window_start_ = first;
    read_end_ = end;
  }

  MessageFileOpener& opener_;
  const std::vector<int>& numbers_;
  const dosfs::ReadAheadShape shape_;
  dosfs::FileReadAhead in_turn_;  // a file opened as the parse reaches it
  std::unique_ptr<dosfs::ReadAhead> ahead_;
  std::vector<std::string> names_;
  std::size_t window_start_ = 0;  // where the window read ahead last begins
  std::size_t read_end_ = 0;      // the end of the files read ahead
  std::optional<std::size_t> missing_;  // the last file of a window, not there
};

// The number n of a queue file's name "SDMSG.n" in capitals, written as the run writes
// it; none for any other name.
std::optional<int> queue_number(std::string_view upper_name) {
  constexpr std::string_view kPrefix = "SDMSG.";
  return queue_file_number(upper_name.substr(kPrefix.size()));
}

// The numbers above `after` of the queue files in the door folder, in order, from the
// resolver's one listing of it, so that a folder that may hold a great many other
// files is listed once and no number that is not there is tried. The listing marks
// each number it names; the marks read in turn give them in order.
std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver, int after = 0) {
  std::array<bool, kLastQueueFile + 1> listed{};
  for (const std::string& name : resolver.regular_files_starting("", "SDMSG.")) {
    const std::optional<int> n = queue_number(name);
    if (n && *n <= kLastQueueFile) listed[static_cast<std::size_t>(*n)] = true;
  }
  std::vector<int> numbers;
  for (int n = after + 1; n <= kLastQueueFile; ++n) {
    if (listed[static_cast<std::size_t>(n)]) numbers.push_back(n);
  }
  return numbers;
}

// The numbers a run tries: for a flagged run those there, which a gap does not end;
// else every one from `first`, up to the first missing.
std::vector<int> numbers_to_try(dosfs::PathResolver& resolver, const DoorFlag* flag, int first) {
  if (flag != nullptr) return listed_queue_numbers(resolver);
  std::vector<int> numbers;
  for (int n = first; n <= kLastQueueFile; ++n) numbers.push_back(n);
  return numbers;
}

// What one planned message may take of memory until its part is committed: its bytes
// in the plan (its blocks, the zero block, a header and an index record), as much
// again where another program takes the steps on the base (the request it is handed),
// and once more read back to check an undo; its share of the intent record and of the
// queue.
constexpr std::size_t kMemoryPerMessage =
    3 * (msgbase::kMostBlockBytes + msgbase::kHeaderSize + msgbase::kIndexSize) + 512;
// What a part takes besides its messages: a message file's reader (4 KiB), the intent
// record's fixed part, the lines said, and what the small blocks freed between them
// leave too scattered to take a plan's buffer.
constexpr std::size_t kMemoryPerPart = 16 * 1024;

// How many messages the next part of the queue may hold: all of them where memory is
// not scarce, else as many as the memory left takes, one at least.
std::size_t messages_that_fit() {
  const std::size_t room = dosfs::memory_room();
  if (room <= kMemoryPerPart + kMemoryPerMessage) return 1;
  return std::min<std::size_t>((room - kMemoryPerPart) / kMemoryPerMessage, kLastQueueFile);
}

// Where a part of the queue starts, and what it starts on.
struct QueueStart {
  int first = 1;
  int posted_through = 0;  // a number up to this one whose file is missing was posted
  bool part_recorded = false;  // VELDRIX.NXT names the part being posted
  std::optional<msgbase::BaseSizes> planned;  // a dry run's earlier parts, as if posted
};

// Why a queue file that opened may not be whole yet, when the sysop asked the run to
// wait until its files have rested; empty when it may be posted.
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

// Why a queue file that has been read is not posted as it was read: another program
// began to open it for writing meanwhile (that open waited for the run's lease, and
// writes once the file is closed), or its size or time changed; empty when it is as
// its open found it.
const char* changed_while_read(dosfs::SinceOpen found) {
  switch (found) {
    case dosfs::SinceOpen::unchanged: return "";
    case dosfs::SinceOpen::opened_for_writing:
      return "was opened for writing in another program while it was read";
    case dosfs::SinceOpen::changed: return "changed while it was read";
  }
  return "";
}

// Reads the message of a queue file opened to be posted, and with `shown` counts what
// its text drops; then looks at the file again, once all of it that the run takes has
// been read, and closes it at once, so that a writer whose open comes after the look
// waits only for the close. The errno of a read or look that failed, or 0 with
// `why_unfinished` set when the file changed meanwhile.
int read_queued_message(dosfs::DosTextReader& file, const RunSettings& settings, bool shown,
                       OutgoingMessage& message, std::size_t& dropped,
                       std::string& why_unfinished) {
  intake::read_message_file(file, settings, message);
  if (file.read_error() != 0) return file.read_error();
  dropped = shown ? intake::count_text_left(file, kMostDroppedCounted) : 0;
  dosfs::SinceOpen since_open;
  if (const int error = file.look_again(since_open)) return error;
  file.close();
  // A stop signal gives the leases back, which the look takes for a writer: the run
  // ends as stopped all the same, before its commit.
  why_unfinished = dosfs::stop_signal() != 0 ? "" : changed_while_read(since_open);
  return 0;
}

// Whether a queue file's date tells nothing of when it was written, where a run waits
// on it (--settle, or a flag): dated past the present by more than --settle seconds,
// which no program writing it now stamps, the clock was set back since. It counts as
// settled, and as written before the flag, rather than hold the queue until the clock
// comes round again, perhaps a day later; under --verbose a line says so.
bool dated_past_present(const std::string& name, const dosfs::FileIdentity& identity,
                        const RunOptions& options, const DoorFlag* flag, std::int64_t now) {
  if (options.settle_seconds == 0 && flag == nullptr) return false;
  const std::int64_t ahead = identity.modified_seconds - now;
  if (ahead <= options.settle_seconds) return false;
  if (options.verbose || options.dry_run) {
    const int settle = options.settle_seconds;
    const std::string beyond = settle > 0 ? formatted(", more than --settle=%d", settle) : "";
    const std::string counts =
        flag == nullptr ? std::string("settled")
                        : formatted("%swritten before %s", settle > 0 ? "settled and " : "",
                                    flag->name.c_str());
    print_line(formatted("%s is dated %lld seconds past the present%s: the clock was set back "
                         "since it was written, and it counts as %s",
                         name.c_str(), static_cast<long long>(ahead), beyond.c_str(),
                         counts.c_str()));
  }
  return true;
}

// Reads the queue into `plan`; an exit status when the run ends here. A file that
// another program has open for writing, that has not rested as long as the sysop
// asked, or that changed or was opened for writing while the run read it, is not
// posted: without a flag the queue ends there, and nothing before it is posted either
// (see run_veldrix). With `flag`, those and
// the files last modified after the flag are skipped, left for a later flag: their
// door session may still be writing them.
std::optional<int> read_queue(dosfs::PathResolver& resolver, const RunSettings& settings,
                              const RunOptions& options, const msgbase::MessageBase& base,
                              const BaseSteps& steps, const DoorFlag* flag,
                              const QueueStart& start, msgbase::RunPlan& plan, Queue& queue) {
  MessageFileOpener opener(resolver);
  OutgoingMessage message;
  // Every message of the run is posted at its one commit, so one time stamps them all.
  const LocalTime now = dosfs::local_now();
  const std::vector<int> numbers = numbers_to_try(resolver, flag, start.first);
  const std::size_t most = flag != nullptr ? numbers.size() : messages_that_fit();
  QueueFiles files(opener, numbers);
  const bool shown = options.verbose || options.dry_run;
  plan.reserve(std::min(numbers.size(), most));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (dosfs::stop_signal() != 0) return stopped();
    if (queue.files.size() == most) {
      queue.part_full = true;
      break;
    }
    const int n = numbers[i];
    const std::string name = QueueFiles::name_of(n);
    dosfs::DosTextReader* opened = nullptr;
    std::string path;
    const int error = files.open(i, opened, path);
    dosfs::DosTextReader& file = *opened;
    // Read after the open, so that a file written meanwhile is never dated past it.
    const std::int64_t seconds_now = dosfs::seconds_since_1970();
    // Closed once looked at, so that no writer waits for the run longer than that.
    const struct Closer {
      dosfs::DosTextReader& file;
      ~Closer() { file.close(); }
    } closer{file};
    if (error == ENOENT && flag != nullptr) continue;  // gone since the listing
    if (error == ENOENT && n <= start.posted_through) continue;  // its part was posted
    if (error == ENOENT) {
      queue.missing = n;
      break;
    }
    std::string why_unfinished;
    if (error == dosfs::kOpenForWriting) {
      why_unfinished = "is open for writing in another program";
    } else if (error != 0) {
      return failed(formatted("cannot read %s: %s", path.c_str(), dosfs::error_text(error).c_str()));
    } else if (steps.posted_earlier(file.identity())) {
      continue;
    } else if (dated_past_present(name, file.identity(), options, flag, seconds_now)) {
      // Its date, against the flag's or the present, tells nothing: it is posted.
    } else if (flag != nullptr && !written_by_flag_time(file.identity(), *flag)) {
      queue.newer.push_back(name);
      continue;
    } else {
      why_unfinished = unsettled(file.identity(), options, seconds_now);
    }
    std::size_t dropped = 0;
    if (why_unfinished.empty()) {
      if (file.writers_unknown() != 0 && queue.writers_unknown.empty()) {
        queue.writers_unknown =
            formatted("cannot tell whether another program has %s open for writing: %s",
                      name.c_str(), dosfs::error_text(file.writers_unknown()).c_str());
      }
      if (const int read_error = read_queued_message(file, settings, shown, message, dropped,
                                                    why_unfinished)) {
        return failed(formatted("cannot read %s: %s", path.c_str(),
                                dosfs::error_text(read_error).c_str()));
      }
    }
    if (!why_unfinished.empty()) {
      queue.unfinished.push_back(formatted("%s %s", name.c_str(), why_unfinished.c_str()));
      if (flag == nullptr) break;
      continue;
    }
    if (!plan.add(message, settings, now)) {
      if (options.dry_run) print_posts(queue, plan);
      return failed(formatted("cannot post %s: %s: %s", name.c_str(), base.dat.shown().c_str(),
                              msgbase::kBaseFullReason));
    }
    if (shown) queue.posts.push_back({name, message.to_name, message.subject, dropped});
    queue.files.push_back({n, dosfs::host_name_of(path), file.identity()});
    if (queue.first_name.empty()) queue.first_name = name;
    queue.last_name = name;
  }
  return std::nullopt;
}

// Whether a queue file may wait behind the missing one, before the door folder is
// listed to name them all: a folder whose entries take little room is listed at once;
// in one of a great many files, where a listing costs more than the whole run, only
// when one of the next numbers is there as the door writes them, in capitals, or in
// small letters.
bool some_file_may_wait(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                        int missing) {
  constexpr int kNumbersLookedAt = 16;
  if (!resolver.listing_is_costly("")) return true;
  for (int n = missing + 1; n <= std::min(missing + kNumbersLookedAt, kLastQueueFile); ++n) {
    for (const char* prefix : {"SDMSG.", "sdmsg."}) {
      dosfs::FileIdentity identity;
      if (door.file_identity(formatted("%s%d", prefix, n), identity) != ENOENT) return true;
    }
  }
  return false;
}

// The numbers of the queue files that the missing one keeps from this run, in order.
std::vector<int> waiting_files(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                               int missing) {
  if (missing == 0 || missing == kLastQueueFile) return {};
  if (!some_file_may_wait(resolver, door, missing)) return {};
  return listed_queue_numbers(resolver, missing);
}

// Says which queue files wait behind the missing one, if any do.
// Under --verbose, a queue with nothing in it at all says so.
void report_waiting(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                    const Queue& queue, bool verbose) {
  const std::vector<int> waiting = waiting_files(resolver, door, queue.missing);
  if (!waiting.empty()) {
    print_line(describe_waiting(queue.missing, waiting));
  } else if (verbose && queue.missing == 1 && queue.files.empty() && queue.unfinished.empty()) {
    print_line("no SDMSG.1 here: nothing to post");
  }
}

// What the run left in the queue: in a flagged run, under --verbose, the files newer
// than its flag; else those a gap keeps back, which a flagged run has none of.
void report_after_posts(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                        const Queue& queue, const DoorFlag* flag, const RunOptions& options) {
  const bool verbose = options.verbose || options.dry_run;
  if (verbose && !queue.writers_unknown.empty()) {
    print_line(formatted("%s; only --settle keeps a file still being written from being posted",
                         queue.writers_unknown.c_str()));
  }
  if (verbose) {
    const char* what_follows = flag ? ": it waits for a later run"
                                    : ": the whole queue waits for a later run";
    for (const std::string& file : queue.unfinished) {
      print_line(formatted("%s%s", file.c_str(), what_follows));
    }
  }
  if (!flag) {
    report_waiting(resolver, door, queue, options.verbose);
    return;
  }
  if (!verbose) return;
  for (const std::string& name : queue.newer) {
    print_line(formatted("%s is newer than %s: it waits for a later flag", name.c_str(),
                         flag->name.c_str()));
  }
}

// The door's flag for a flagged run; the exit status when the run ends here, at once and
// with nothing else read when the door has left none.
std::optional<int> look_for_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                                 DoorFlag& flag, bool verbose) {
  const int error = find_flag(resolver, door, flag);
  if (error == ENOENT) {
    if (verbose) print_line(formatted("no %s here: nothing to post until the door leaves one", kFlagFileName));
    return kExitDone;
  }
  if (error != 0) {
    return failed(formatted("cannot look at %s: %s", kFlagFileName, dosfs::error_text(error).c_str()));
  }
  return std::nullopt;
}

int open_door(dosfs::HeldFolder& door) {
  if (door.is_open()) return kExitDone;
  if (const int error = door.open_current()) {
    return failed(formatted("cannot open the current folder: %s", dosfs::error_text(error).c_str()));
  }
  return kExitDone;
}

// The end of a flagged run that posted what it found: the flag it noted goes, so that
// the next run waits for the door to write a new one.
int finish_flag(const dosfs::HeldFolder& door, const DoorFlag& flag) {
  if (const int error = remove_flag_if_unchanged(door, flag)) {
    return failed(formatted("cannot remove %s: %s", door.path_of(flag.name).c_str(),
                            dosfs::error_text(error).c_str()));
  }
  return kExitDone;
}

// "posted 3 messages, numbers 12 to 14, into conference 5", or why nothing was.
std::string what_was_posted() {
  if (account.posted == 0) return account.failure.empty() ? "nothing to post" : account.failure;
  const std::string numbers =
      account.posted == 1 ? formatted(" message, number %u", static_cast<unsigned>(account.first_number))
                          : formatted(" messages, numbers %u to %u",
                                      static_cast<unsigned>(account.first_number),
                                      static_cast<unsigned>(account.last_number));
  return formatted("posted %zu%s, into conference %d%s%s", account.posted, numbers.c_str(),
                   account.conference, account.failure.empty() ? "" : "; ",
                   account.failure.c_str());
}

int run_once(const RunOptions& options);

// The door folder as the log and a watch name it.
std::string door_folder_path() {
  std::string folder;
  if (dosfs::current_folder(folder) != 0) return std::string(1, '.');
  return folder;
}

}  // namespace

int open_log(const RunOptions& options, dosfs::LogFile& log) {
  if (options.log_path.empty()) return kExitDone;
  std::string path;
  int error = dosfs::absolute_host_path(options.log_path, path);
  if (error == 0) error = log.open(path);
  if (error == 0) return kExitDone;
  const std::string why =
      error == dosfs::kUntrustedFolder ? log.refusal() : dosfs::error_text(error);
  std::fprintf(stderr, "veldrix: %s\n",
               on_one_line(formatted("cannot open the log %s: %s",
                                     (path.empty() ? options.log_path : path).c_str(),
                                     why.c_str())).c_str());
  return kExitConfiguration;
}

int run_veldrix(const RunOptions& options) {
  dosfs::LogFile log;
  if (const int status = open_log(options, log)) return status;
  return run_veldrix(options, log);
}

int run_veldrix(const RunOptions& options, dosfs::LogFile& log) {
  account = RunAccount{};
  const std::string folder = door_folder_path();
  if (options.name_folder) account.folder_prefix = formatted("%s: ", folder.c_str());
  const int status = run_once(options);
  const bool ran = !options.flagged || account.flag_found;
  const bool said = account.posted > 0 || !account.failure.empty() || options.verbose;
  // A watch names each run it started, in one line unless its failure is said already.
  if (options.name_folder && ran && !account.failure_said) print_line(what_was_posted());
  if (log.is_open() && said && (ran || options.verbose)) {
    const std::string line =
        formatted("%s %s: %s", dosfs::local_time_text().c_str(), folder.c_str(),
                  ran ? what_was_posted().c_str() : formatted("no %s", kFlagFileName).c_str());
    // What was posted stays posted, and the queue files are gone: the exit status
    // still says what the run did.
    if (const int error = log.write_line(line)) {
      std::fprintf(stderr, "veldrix: %s\n",
                   on_one_line(formatted("warning: cannot write the log %s: %s",
                                         log.path().c_str(),
                                         dosfs::error_text(error).c_str())).c_str());
    }
  }
  return status;
}

namespace {

// Where this run starts its queue: at SDMSG.1, past the files of the parts that an earlier
// run posting a long queue in parts posted and removed, when it left VELDRIX.NXT.
QueueStart queue_start() {
  int last = 0;
  const int error = read_queue_part(last);
  if (error == 0) return {1, last, true, std::nullopt};
  if (error != ENOENT) {
    print_line(formatted("ignored %s, which holds no part of the queue as veldrix writes it: %s",
                         kQueuePartFileName, dosfs::error_text(error).c_str()));
  }
  return {};
}

// What every part of a run's posting shares.
struct Posting {
  dosfs::PathResolver& resolver;
  const RunSettings& settings;
  const RunOptions& options;
  const msgbase::MessageBase& base;
  const dosfs::HeldFolder& door;
  const DoorFlag* flag;
};

void count_posts(const msgbase::RunPlan& plan, const RunSettings& settings) {
  account.conference = settings.conference;
  if (plan.messages().empty()) return;
  if (account.posted == 0) account.first_number = plan.messages().front().number;
  account.posted += plan.messages().size();
  account.last_number = plan.messages().back().number;
}

// One part of the queue, from `start`, as one transaction: recovers what an interrupted
// run left, reads the part, and posts it. An exit status when the run ends with it;
// `queue` says what it read.
std::optional<int> post_part(const Posting& run, const QueueStart& start, Queue& queue) {
  const std::unique_ptr<BaseSteps> steps =
      open_base_steps(run.base, run.settings.conference, run.door);
  if (const std::optional<int> status = ending(steps->begin(run.options.dry_run))) return *status;
  msgbase::RunPlan plan(start.planned.value_or(steps->sizes()));
  if (const std::optional<int> status = read_queue(run.resolver, run.settings, run.options, run.base,
                                                   *steps, run.flag, start, plan, queue)) {
    return *status;
  }
  // Posting and removing the files before an unfinished one would leave it behind a
  // gap that this run made, for no later run to find: the whole queue waits.
  if (run.flag == nullptr && !queue.unfinished.empty()) return kExitDone;
  // Before anything is written, also VELDRIX.NXT; a dry run ends as the real run would.
  if (!plan.empty()) {
    const std::string refusal = steps->shape_refusal();
    if (!refusal.empty()) return failed(refusal);
  }
  if (run.options.dry_run) {
    print_posts(queue, plan);
    queue.planned_after = plan.after();
    return std::nullopt;
  }
  const bool removing = run.settings.delete_after_reading;
  // Written before the part is posted, so that a run interrupted after its removals
  // goes on behind them.
  if (queue.part_full && removing && !queue.files.empty()) {
    if (const int error = write_queue_part(run.door, queue.files.back().file_number)) {
      return failed(formatted("cannot write %s: %s", run.door.path_of(kQueuePartFileName).c_str(),
                              dosfs::error_text(error).c_str()));
    }
  }
  const std::vector<msgbase::QueuedFile> to_remove =
      removing ? queue.files : std::vector<msgbase::QueuedFile>{};
  const msgbase::StepOutcome committed = steps->commit(plan, to_remove, queue.what());
  if (committed.kind == msgbase::StepOutcome::Kind::done) count_posts(plan, run.settings);
  if (committed.kind == msgbase::StepOutcome::Kind::done && run.options.verbose) print_posts(queue, plan);
  if (const std::optional<int> status = ending(committed)) return *status;
  queue.removal_failed = steps->removal_failed();
  return std::nullopt;
}

// The queue from `start`, in parts that fit the run's memory (the whole queue in one
// where memory is not scarce), each posted before the next is read.
int post_in_parts(const Posting& run, QueueStart start) {
  for (;;) {
    Queue queue;
    const std::optional<int> ended = post_part(run, start, queue);
    if (ended && *ended != kExitDone) return *ended;
    if (!ended && queue.part_full && !queue.files.empty() && !queue.removal_failed) {
      const bool recorded = start.part_recorded ||
                            (run.settings.delete_after_reading && !run.options.dry_run);
      start = {queue.files.back().file_number + 1, 0, recorded, queue.planned_after};
      continue;
    }
    report_after_posts(run.resolver, run.door, queue, run.flag, run.options);
    if (ended) return *ended;  // the queue waits for a file still being written
    if (queue.removal_failed) return kExitPostFailed;
    if (run.options.dry_run) return kExitDone;
    // The queue ran to its end: the next run starts at SDMSG.1 again.
    if (start.part_recorded) {
      if (const int error = remove_queue_part(run.door)) {
        return failed(formatted("cannot remove %s: %s",
                                run.door.path_of(kQueuePartFileName).c_str(),
                                dosfs::error_text(error).c_str()));
      }
    }
    // A file written before the flag that was still open, or had not rested, belongs to
    // the flag's door session: the flag stays for the next run to post it.
    return run.flag && queue.unfinished.empty() ? finish_flag(run.door, *run.flag) : kExitDone;
  }
}

// What a run as root may do instead of making its folders root's alone.
constexpr const char* kGiveToTheUser =
    "give the door folder to the board's user, whom a run as root becomes";
constexpr const char* kGiveToAKnownUser = ": give the folder to a user who has one";

int run_once(const RunOptions& options) {
  dosfs::install_stop_signals();
  // Before anything is opened: what the run reads, creates and removes is then what
  // the door folder's owner could.
  if (const int error = dosfs::become_owner_of_current_folder()) {
    const std::string line = formatted("cannot run as the owner of the current folder: %s",
                                       dosfs::error_text(error).c_str());
    return error == dosfs::kUnknownOwner ? refused(line + kGiveToAKnownUser) : failed(line);
  }
  // Held open, so that the queue files and the flag are removed from this folder
  // whatever is put at its path meanwhile; the intent record names it by identity and
  // path, for a run from another folder to finish the removals.
  dosfs::HeldFolder door;
  if (options.flagged) {
    // Cron starts a flagged run every minute, mostly to find no flag: that look takes
    // no lock and reads nothing, so it never waits for a run in progress.
    if (const int status = open_door(door)) return status;
    dosfs::PathResolver early(/*warnings=*/nullptr);
    DoorFlag seen;
    if (const std::optional<int> status = look_for_flag(early, door, seen, options.verbose)) return *status;
  }
  const dosfs::LockMode lock_mode =
      options.dry_run ? dosfs::LockMode::shared : dosfs::LockMode::exclusive;
  dosfs::FolderLock folder_lock;  // held for the whole run: no message file is posted twice
  const std::chrono::seconds lock_wait{options.wait_for_folder_lock ? kFolderLockWait.count() : 0};
  if (const int error = folder_lock.acquire(".", lock_wait, lock_mode)) {
    if (error == EINTR) return stopped();
    return failed(formatted("cannot lock the current folder: %s",
                            dosfs::lock_failure_text(error, lock_wait).c_str()));
  }
  dosfs::PathResolver resolver(/*warnings=*/nullptr);  // a refusal below says it once
  // Noted under the lock: a run that waited for another sees the door's newest flag.
  std::optional<DoorFlag> flag;
  if (options.flagged) {
    if (const std::optional<int> status =
            look_for_flag(resolver, door, flag.emplace(), options.verbose)) {
      return *status;
    }
  }
  account.flag_found = true;
  // Still root: the door folder is root's, and must be root's alone.
  if (const std::optional<std::string> refusal = config::door_refusal_as_root(kGiveToTheUser)) {
    return refused(*refusal);
  }
  RunSettings settings;
  if (const std::optional<int> status = read_settings(resolver, settings)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  std::optional<std::string> refusal = config::steering_refusal_as_root(resolver, settings, true, kGiveToTheUser);
  if (!refusal) refusal = config::base_refusal_as_root(base, kGiveToTheUser);
  if (!refusal) refusal = config::configuration_refusal(resolver, settings);
  if (refusal) return refused(*refusal);
  if (options.verbose || options.dry_run) {
    if (const std::optional<std::string> note = config::missing_node_note(resolver, settings)) {
      std::fprintf(stderr, "%s\n", on_one_line(note->substr(0, note->size() - 1)).c_str());
    }
  }
  if (options.dry_run) print_line("dry run: nothing is written or removed");
  if (options.verbose || options.dry_run) {
    report_settings(resolver, settings, base);
    if (flag) {
      print_line(formatted("flag %s: posting the queue files last modified no later than it",
                           flag->name.c_str()));
    }
  }
  if (const int status = open_door(door)) return status;
  if (options.forget_interrupted_run) {
    const std::unique_ptr<BaseSteps> steps = open_base_steps(base, settings.conference, door);
    if (const std::optional<int> status = ending(steps->forget_interrupted_run())) return *status;
    return kExitDone;
  }
  const QueueStart start = flag ? QueueStart{} : queue_start();
  const Posting posting{resolver, settings, options, base, door, flag ? &*flag : nullptr};
  return post_in_parts(posting, start);
}

}  // namespace
}  // namespace veldrix::run

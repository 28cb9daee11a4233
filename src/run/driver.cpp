#include "run/driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/message.h"
#include "config/settings.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"
#include "run/flag.h"
#include "run/posting.h"
#include "run/preflight.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {

constexpr int kLastMessageFile = 998;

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
  std::fprintf(stderr, "veldrix: %s%s\n", account.folder_prefix.c_str(), line.c_str());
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
  note_failure("stopped by signal " + std::to_string(dosfs::stop_signal()), /*said=*/false);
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
    note_failure("cannot find " + std::string(config::kSettingsFileName), /*said=*/false);
    return kExitDone;
  }
  if (error != 0) {
    return failed("cannot read " + std::string(config::kSettingsFileName) + ": " +
                  dosfs::error_text(error));
  }
  if (const std::optional<std::string> problem = read_host_files(resolver, settings)) {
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
  // Files not posted because their door session may still be writing them, each as
  // "SDMSG.n <why>": a run without a flag ends its queue at the first of them; a
  // flagged run skips them, and they were written before its flag (later ones are in
  // `newer`).
  std::vector<std::string> unfinished;
  std::string writers_unknown;  // why the system could not tell writers, once
  std::vector<std::string> newer;  // in a flagged run: those written after the flag

  std::string what() const {
    return first_name == last_name ? first_name : first_name + " to " + last_name;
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
// (dosfs::read_ahead_shape()): a window of files is read ahead once its last one is
// there as written, the door having written the ones before it first; else, or while the
// queue is found in another case, each is opened as the parse reaches it. What each
// open gave is then looked at in order, as if it had been opened there: the gap, the
// links and writers refused, --settle and a flagged run's rules are decided by the
// parse alone. Files read ahead past the queue's end are closed unread.
class QueueFiles {
 public:
  QueueFiles(MessageFileOpener& opener, const std::vector<int>& numbers)
      : opener_(opener), numbers_(numbers), shape_(dosfs::read_ahead_shape()) {}

  static std::string name_of(int n) { return "SDMSG." + std::to_string(n); }

  // The file of numbers[i], taken in turn from 0 on: 0 with `path` set, ENOENT when
  // there is none, or the error of opening it; `file` is its reader, open or not.
  int open(std::size_t i, dosfs::DosTextReader*& file, std::string& path) {
    if (i >= window_end_) fill_window(i);
    if (!window_read_) {
      file = &in_turn_.file;
      return opener_.open(name_of(numbers_[i]), in_turn_.file, path);
    }
    dosfs::FileReadAhead& slot = window_[i - window_start_];
    file = &slot.file;
    const std::string& name = names_[i - window_start_];
    path = name;
    if (slot.error != ENOENT) return MessageFileOpener::missing_if_folder(slot.error);
    return opener_.open(name, slot.file, path, /*missing_as_written=*/true);
  }

 private:
  void fill_window(std::size_t first) {
    window_start_ = first;
    window_end_ = first + 1;
    window_read_ = false;
    if (first < shape_.one_by_one || shape_.window <= 1 || !opener_.opens_as_written()) return;
    if (!window_) {
      // Left unfilled (no value-initialisation): a buffer is written before it is read.
      window_.reset(new dosfs::FileReadAhead[shape_.window]);
      names_.resize(shape_.window);
    }
    window_end_ = std::min(first + shape_.window, numbers_.size());
    const std::size_t count = window_end_ - first;
    for (std::size_t k = 0; k < count; ++k) names_[k] = name_of(numbers_[first + k]);
    // The last one, opened first: when it is not there, the queue ends in this window
    // (or is in another case), and each file is opened as the parse reaches it.
    const std::span<const std::string> names(names_.data(), count);
    const std::span<dosfs::FileReadAhead> slots(window_.get(), count);
    dosfs::read_ahead(names.last(1), slots.last(1), dosfs::Links::refuse, dosfs::Writers::refuse, 1);
    if (MessageFileOpener::missing_if_folder(slots.back().error) == ENOENT) return;
    dosfs::read_ahead(names.first(count - 1), slots.first(count - 1), dosfs::Links::refuse,
                      dosfs::Writers::refuse, shape_.threads);
    window_read_ = true;
  }

  MessageFileOpener& opener_;
  const std::vector<int>& numbers_;
  const dosfs::ReadAheadShape shape_;
  dosfs::FileReadAhead in_turn_;  // a file opened as the parse reaches it
  std::unique_ptr<dosfs::FileReadAhead[]> window_;
  std::vector<std::string> names_;
  bool window_read_ = false;
  std::size_t window_start_ = 0;
  std::size_t window_end_ = 0;
};

// The number n of a queue file's name "SDMSG.n" in capitals, written as the run writes
// it; none for any other name.
std::optional<int> queue_number(std::string_view upper_name) {
  constexpr std::string_view kPrefix = "SDMSG.";
  const std::string_view digits = upper_name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  int n = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    n = n * 10 + (digit - '0');
  }
  return n;
}

// The numbers of the queue files in the door folder, in order, from the resolver's one
// listing of it, so that a folder that may hold a great many other files is listed
// once and no number that is not there is tried.
std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver) {
  std::vector<int> numbers;
  for (const std::string& name : resolver.regular_files_starting("", "SDMSG.")) {
    const std::optional<int> n = queue_number(name);
    if (n && *n <= kLastMessageFile) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The numbers a run tries: for a flagged run those there, which a gap does not end;
// else every one, up to the first missing.
std::vector<int> numbers_to_try(dosfs::PathResolver& resolver, const DoorFlag* flag) {
  if (flag != nullptr) return listed_queue_numbers(resolver);
  std::vector<int> numbers(kLastMessageFile);
  for (int n = 1; n <= kLastMessageFile; ++n) numbers[static_cast<std::size_t>(n - 1)] = n;
  return numbers;
}

// Why a queue file that opened may not be whole yet, when the sysop asked the run to
// wait until its files have rested; empty when it may be posted.
std::string unsettled(const dosfs::FileIdentity& identity, const RunOptions& options,
                      std::int64_t now) {
  if (options.settle_seconds == 0) return {};
  const std::int64_t age = now - identity.modified_seconds;
  if (age >= options.settle_seconds) return {};
  return "was modified " + std::to_string(age) + " seconds ago, less than --settle=" +
         std::to_string(options.settle_seconds);
}

// Reads the queue into `plan`; an exit status when the run ends here. A file that
// another program has open for writing, or that has not rested as long as the sysop
// asked, is not posted: without a flag the queue ends there, and nothing before it is
// posted either (see run_veldrix). With `flag`, those and
// the files last modified after the flag are skipped, left for a later flag: their
// door session may still be writing them.
std::optional<int> read_queue(dosfs::PathResolver& resolver, const RunSettings& settings,
                              const RunOptions& options, const msgbase::MessageBase& base,
                              const msgbase::BaseTransaction& transaction, const DoorFlag* flag,
                              msgbase::RunPlan& plan, Queue& queue) {
  MessageFileOpener opener(resolver);
  OutgoingMessage message;
  // Every message of the run is posted at its one commit, so one time stamps them all.
  const LocalTime now = dosfs::local_now();
  const std::int64_t seconds_now = dosfs::seconds_since_1970();
  const std::vector<int> numbers = numbers_to_try(resolver, flag);
  QueueFiles files(opener, numbers);
  plan.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (dosfs::stop_signal() != 0) return stopped();
    const int n = numbers[i];
    const std::string name = QueueFiles::name_of(n);
    dosfs::DosTextReader* opened = nullptr;
    std::string path;
    const int error = files.open(i, opened, path);
    dosfs::DosTextReader& file = *opened;
    // Closed once looked at, so that no writer waits for the run longer than that.
    const struct Closer {
      dosfs::DosTextReader& file;
      ~Closer() { file.close(); }
    } closer{file};
    if (error == ENOENT && flag != nullptr) continue;  // gone since the listing
    if (error == ENOENT) {
      queue.missing = n;
      break;
    }
    std::string why_unfinished;
    if (error == dosfs::kOpenForWriting) {
      why_unfinished = "is open for writing in another program";
    } else if (error != 0) {
      return failed("cannot read " + path + ": " + dosfs::error_text(error));
    } else if (transaction.posted_earlier(file.identity())) {
      continue;
    } else if (flag != nullptr && !written_by_flag_time(file.identity(), *flag)) {
      queue.newer.push_back(name);
      continue;
    } else {
      why_unfinished = unsettled(file.identity(), options, seconds_now);
    }
    if (!why_unfinished.empty()) {
      queue.unfinished.push_back(name + " " + why_unfinished);
      if (flag == nullptr) break;
      continue;
    }
    if (file.writers_unknown() != 0 && queue.writers_unknown.empty()) {
      queue.writers_unknown = "cannot tell whether another program has " + name +
                              " open for writing: " + dosfs::error_text(file.writers_unknown());
    }
    intake::read_message_file(file, settings, message);
    if (file.read_error() != 0) {
      return failed("cannot read " + path + ": " + dosfs::error_text(file.read_error()));
    }
    if (!plan.add(message, settings, now)) {
      if (options.dry_run) print_posts(queue, plan);
      return failed("cannot post " + name + ": " + base.dat.shown() + ": " +
                    msgbase::kBaseFullReason);
    }
    if (options.verbose || options.dry_run) {
      queue.posts.push_back({name, message.to_name, message.subject,
                             intake::count_text_left(file, kMostDroppedCounted)});
    }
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
  for (int n = missing + 1; n <= std::min(missing + kNumbersLookedAt, kLastMessageFile); ++n) {
    for (const char* prefix : {"SDMSG.", "sdmsg."}) {
      dosfs::FileIdentity identity;
      if (door.file_identity(prefix + std::to_string(n), identity) != ENOENT) return true;
    }
  }
  return false;
}

// The numbers of the queue files that the missing one keeps from this run, in order.
std::vector<int> waiting_files(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                               int missing) {
  if (missing == 0 || missing == kLastMessageFile) return {};
  if (!some_file_may_wait(resolver, door, missing)) return {};
  std::vector<int> waiting = listed_queue_numbers(resolver);
  std::erase_if(waiting, [&](int n) { return n <= missing; });
  return waiting;
}

// Says which queue files wait behind the missing one, if any do.
void report_waiting(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                    const Queue& queue) {
  const std::vector<int> waiting = waiting_files(resolver, door, queue.missing);
  if (!waiting.empty()) print_line(describe_waiting(queue.missing, waiting));
}

// What the run left in the queue: in a flagged run, under --verbose, the files newer
// than its flag; else those a gap keeps back, which a flagged run has none of.
void report_after_posts(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                        const Queue& queue,
                        const std::optional<DoorFlag>& flag, const RunOptions& options) {
  const bool verbose = options.verbose || options.dry_run;
  if (verbose && !queue.writers_unknown.empty()) {
    print_line(queue.writers_unknown + "; only --settle keeps a file still being written "
               "from being posted");
  }
  if (verbose) {
    const char* what_follows = flag ? ": it waits for a later run"
                                    : ": the whole queue waits for a later run";
    for (const std::string& file : queue.unfinished) print_line(file + what_follows);
  }
  if (!flag) {
    report_waiting(resolver, door, queue);
    return;
  }
  if (!verbose) return;
  for (const std::string& name : queue.newer) {
    print_line(name + " is newer than " + flag->name + ": it waits for a later flag");
  }
}

// The door's flag for a flagged run; the exit status when the run ends here, at once and
// with nothing else read when the door has left none.
std::optional<int> look_for_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                                 DoorFlag& flag) {
  const int error = find_flag(resolver, door, flag);
  if (error == ENOENT) return kExitDone;
  if (error != 0) {
    return failed("cannot look at " + std::string(kFlagFileName) + ": " + dosfs::error_text(error));
  }
  return std::nullopt;
}

int open_door(dosfs::HeldFolder& door) {
  if (door.is_open()) return kExitDone;
  if (const int error = door.open_current()) {
    return failed("cannot open the current folder: " + dosfs::error_text(error));
  }
  return kExitDone;
}

// The end of a flagged run that posted what it found: the flag it noted goes, so that
// the next run waits for the door to write a new one.
int finish_flag(const dosfs::HeldFolder& door, const DoorFlag& flag) {
  if (const int error = remove_flag_if_unchanged(door, flag)) {
    return failed("cannot remove " + door.path_of(flag.name) + ": " + dosfs::error_text(error));
  }
  return kExitDone;
}

void count_posts(const msgbase::RunPlan& plan, const RunSettings& settings) {
  account.posted = plan.messages().size();
  account.conference = settings.conference;
  if (plan.messages().empty()) return;
  account.first_number = plan.messages().front().number;
  account.last_number = plan.messages().back().number;
}

// "posted 3 messages, numbers 12 to 14, into conference 5", or why nothing was.
std::string what_was_posted() {
  if (account.posted == 0) return account.failure.empty() ? "nothing to post" : account.failure;
  std::string text = "posted " + std::to_string(account.posted) +
                     (account.posted == 1 ? " message, number " : " messages, numbers ") +
                     std::to_string(account.first_number);
  if (account.posted > 1) text += " to " + std::to_string(account.last_number);
  text += ", into conference " + std::to_string(account.conference);
  if (!account.failure.empty()) text += "; " + account.failure;
  return text;
}

int run_once(const RunOptions& options);

// The door folder as the log and a watch name it.
std::string door_folder_path() {
  std::string folder;
  if (dosfs::current_folder(folder) != 0) return std::string(1, '.');
  return folder;
}

}  // namespace

int run_veldrix(const RunOptions& options) {
  account = RunAccount{};
  dosfs::LogFile log;
  if (!options.log_path.empty()) {
    if (const int error = log.open(options.log_path)) {
      std::fprintf(stderr, "veldrix: cannot open the log %s: %s\n", options.log_path.c_str(),
                   dosfs::error_text(error).c_str());
      return kExitConfiguration;
    }
  }
  const std::string folder = door_folder_path();
  if (options.name_folder) account.folder_prefix = folder + ": ";
  const int status = run_once(options);
  const bool ran = !options.flagged || account.flag_found;
  const bool said = account.posted > 0 || !account.failure.empty() || options.verbose;
  // A watch names each run it started, in one line unless its failure is said already.
  if (options.name_folder && ran && !account.failure_said) print_line(what_was_posted());
  if (log.is_open() && said && (ran || options.verbose)) {
    const std::string line = dosfs::local_time_text() + " " + folder + ": " +
                             (ran ? what_was_posted() : "no " + std::string(kFlagFileName));
    if (const int error = log.write_line(line)) {
      std::fprintf(stderr, "veldrix: cannot write to the log %s: %s\n",
                   options.log_path.c_str(), dosfs::error_text(error).c_str());
      return status == kExitDone ? kExitPostFailed : status;
    }
  }
  return status;
}

namespace {

int run_once(const RunOptions& options) {
  dosfs::install_stop_signals();
  // Before anything is opened: what the run reads, creates and removes is then what
  // the door folder's owner could.
  if (const int error = dosfs::become_owner_of_current_folder()) {
    return failed("cannot run as the owner of the current folder: " + dosfs::error_text(error));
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
    if (const std::optional<int> status = look_for_flag(early, door, seen)) return *status;
  }
  const dosfs::LockMode lock_mode =
      options.dry_run ? dosfs::LockMode::shared : dosfs::LockMode::exclusive;
  dosfs::FolderLock folder_lock;  // held for the whole run: no message file is posted twice
  if (const int error = folder_lock.acquire(".", kFolderLockWait, lock_mode)) {
    if (error == EINTR) return stopped();
    return failed("cannot lock the current folder: " +
                  dosfs::lock_failure_text(error, kFolderLockWait));
  }
  dosfs::PathResolver resolver(/*warnings=*/nullptr);  // a refusal below says it once
  // Noted under the lock: a run that waited for another sees the door's newest flag.
  std::optional<DoorFlag> flag;
  if (options.flagged) {
    if (const std::optional<int> status = look_for_flag(resolver, door, flag.emplace())) {
      return *status;
    }
  }
  account.flag_found = true;
  RunSettings settings;
  if (const std::optional<int> status = read_settings(resolver, settings)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  if (const std::optional<std::string> refusal = configuration_refusal(resolver, settings)) {
    return refused(*refusal);
  }
  if (options.verbose || options.dry_run) {
    if (const std::optional<std::string> note = missing_node_note(resolver, settings)) {
      std::fputs(note->c_str(), stderr);
    }
  }
  if (options.dry_run) print_line("dry run: nothing is written or removed");
  if (options.verbose || options.dry_run) {
    report_settings(resolver, settings, base);
    if (flag) print_line("flag " + flag->name + ": posting the queue files last modified no later than it");
  }
  if (const int status = open_door(door)) return status;
  msgbase::BaseTransaction transaction(base, settings.conference, door);
  if (options.forget_interrupted_run) {
    if (const std::optional<int> status = ending(transaction.forget_interrupted_run())) return *status;
    return kExitDone;
  }
  if (const std::optional<int> status = ending(transaction.begin(options.dry_run))) return *status;
  msgbase::RunPlan plan(transaction.sizes());
  Queue queue;
  if (const std::optional<int> status =
          read_queue(resolver, settings, options, base, transaction, flag ? &*flag : nullptr,
                     plan, queue)) {
    return *status;
  }
  // Posting and removing the files before an unfinished one would leave it behind a
  // gap that this run made, for no later run to find: the whole queue waits.
  if (!flag && !queue.unfinished.empty()) {
    report_after_posts(resolver, door, queue, flag, options);
    return kExitDone;
  }
  if (options.dry_run) {
    print_posts(queue, plan);
    report_after_posts(resolver, door, queue, flag, options);
    return kExitDone;
  }
  const std::vector<msgbase::QueuedFile> to_remove =
      settings.delete_after_reading ? queue.files : std::vector<msgbase::QueuedFile>{};
  const msgbase::StepOutcome committed = transaction.commit(plan, to_remove, queue.what());
  if (committed.kind == msgbase::StepOutcome::Kind::done) count_posts(plan, settings);
  if (committed.kind == msgbase::StepOutcome::Kind::done && options.verbose) print_posts(queue, plan);
  if (const std::optional<int> status = ending(committed)) return *status;
  report_after_posts(resolver, door, queue, flag, options);
  if (transaction.removal_failed()) return kExitPostFailed;
  // A file written before the flag that was still open, or had not rested, belongs to
  // the flag's door session: the flag stays for the next run to post it.
  return flag && queue.unfinished.empty() ? finish_flag(door, *flag) : kExitDone;
}

}  // namespace
}  // namespace veldrix::run

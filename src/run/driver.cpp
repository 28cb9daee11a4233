#include "run/driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/message.h"
#include "config/host_lookup.h"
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
#include "run/preflight.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {

constexpr int kLastMessageFile = 998;
// How long a run waits for another run in the same folder to finish.
constexpr std::chrono::seconds kFolderLockWait{60};

void print_line(const std::string& line) { std::fprintf(stderr, "veldrix: %s\n", line.c_str()); }

int failed(const std::string& line) {
  print_line(line);
  return kExitPostFailed;
}

int stopped() { return kExitSignalled + dosfs::stop_signal(); }

// The settings file and what the host's files add to it; an exit status when the run
// ends here.
std::optional<int> read_settings(dosfs::PathResolver& resolver, RunSettings& settings) {
  const int error = config::read_settings_file(resolver, settings);
  if (error == ENOENT) {
    // The host's batch files expect exactly this, line feed before carriage return.
    std::fputs("Error: Cannot find config file (VELDRIX.CFG)\n\r", stdout);
    return kExitDone;
  }
  if (error != 0) {
    return failed("cannot read " + std::string(config::kSettingsFileName) + ": " +
                  dosfs::error_text(error));
  }
  for (const config::HostFileRead& read : {config::lookup_message_directory(resolver, settings),
                                           config::lookup_conference(resolver, settings)}) {
    if (read.error != 0 && read.error != ENOENT) {
      return failed("cannot read " + read.path + ": " + dosfs::error_text(read.error));
    }
  }
  return std::nullopt;
}

void print_lines(const msgbase::StepOutcome& outcome) {
  for (const std::string& line : outcome.lines) print_line(line);
}

// The outcome's exit status, when it ends the run.
std::optional<int> ending(const msgbase::StepOutcome& outcome) {
  print_lines(outcome);
  if (outcome.kind == msgbase::StepOutcome::Kind::failed) return kExitPostFailed;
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


// Opens SDMSG.n: as written while the folder holds it so, else through the folder's
// listing, which the resolver reads once, for a queue written in another case. Never
// through a link: whoever may write the door folder could point one at a file that the
// run may read and the board's users may not, and have it posted.
class MessageFileOpener {
 public:
  explicit MessageFileOpener(dosfs::PathResolver& resolver) : resolver_(resolver) {}

  // 0 with `path` set, ENOENT when there is none (a folder of that name counts as
  // none), or the error of opening it.
  int open(const std::string& name, dosfs::DosTextReader& file, std::string& path) {
    if (!through_listing_) {
      path = name;
      const int error = file.open(path, dosfs::Links::refuse);
      if (error != ENOENT) return missing_if_folder(error);
      through_listing_ = true;
    }
    path = resolver_.resolve(name);
    return missing_if_folder(file.open(path, dosfs::Links::refuse));
  }

 private:
  static int missing_if_folder(int error) { return error == EISDIR ? ENOENT : error; }

  dosfs::PathResolver& resolver_;
  bool through_listing_ = false;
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

// Reads the queue into `plan`; an exit status when the run ends here. With `flag`, the
// files last modified after it are left for a later flag: their door session may
// still be writing them.
std::optional<int> read_queue(dosfs::PathResolver& resolver, const RunSettings& settings,
                              const RunOptions& options, const msgbase::MessageBase& base,
                              const msgbase::BaseTransaction& transaction, const DoorFlag* flag,
                              msgbase::RunPlan& plan, Queue& queue) {
  MessageFileOpener opener(resolver);
  OutgoingMessage message;
  // Every message of the run is posted at its one commit, so one time stamps them all.
  const LocalTime now = dosfs::local_now();
  const std::vector<int> numbers = numbers_to_try(resolver, flag);
  plan.reserve(numbers.size());
  for (const int n : numbers) {
    if (dosfs::stop_signal() != 0) return stopped();
    const std::string name = "SDMSG." + std::to_string(n);
    dosfs::DosTextReader file;
    std::string path;
    const int error = opener.open(name, file, path);
    if (error == ENOENT && flag != nullptr) continue;  // gone since the listing
    if (error == ENOENT) {
      queue.missing = n;
      break;
    }
    if (error != 0) return failed("cannot read " + path + ": " + dosfs::error_text(error));
    if (transaction.posted_earlier(file.identity())) continue;
    if (flag != nullptr && !written_by_flag_time(file.identity(), *flag)) {
      queue.newer.push_back(name);
      continue;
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

// The numbers of the queue files that the missing one keeps from this run, in order.
// The run opened its files through the door folder's listing once one was missing, so
// this takes no second look at a folder that may hold a great many other files.
std::vector<int> waiting_files(dosfs::PathResolver& resolver, int missing) {
  if (missing == 0 || missing == kLastMessageFile) return {};
  std::vector<int> waiting = listed_queue_numbers(resolver);
  std::erase_if(waiting, [&](int n) { return n <= missing; });
  return waiting;
}

// Says which queue files wait behind the missing one, if any do.
void report_waiting(dosfs::PathResolver& resolver, const Queue& queue) {
  const std::vector<int> waiting = waiting_files(resolver, queue.missing);
  if (!waiting.empty()) print_line(describe_waiting(queue.missing, waiting));
}

// What the run left in the queue: in a flagged run, under --verbose, the files newer
// than its flag; else those a gap keeps back, which a flagged run has none of.
void report_after_posts(dosfs::PathResolver& resolver, const Queue& queue,
                        const std::optional<DoorFlag>& flag, const RunOptions& options) {
  if (!flag) {
    report_waiting(resolver, queue);
    return;
  }
  if (!options.verbose && !options.dry_run) return;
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

}  // namespace

int run_veldrix(const RunOptions& options) {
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
  RunSettings settings;
  if (const std::optional<int> status = read_settings(resolver, settings)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  if (const std::optional<std::string> refusal = configuration_refusal(resolver, settings)) {
    std::fputs(refusal->c_str(), stderr);
    return kExitConfiguration;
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
  if (options.dry_run) {
    print_posts(queue, plan);
    report_after_posts(resolver, queue, flag, options);
    return kExitDone;
  }
  const std::vector<msgbase::QueuedFile> to_remove =
      settings.delete_after_reading ? queue.files : std::vector<msgbase::QueuedFile>{};
  const msgbase::StepOutcome committed = transaction.commit(plan, to_remove, queue.what());
  if (committed.kind == msgbase::StepOutcome::Kind::done && options.verbose) print_posts(queue, plan);
  if (const std::optional<int> status = ending(committed)) return *status;
  report_after_posts(resolver, queue, flag, options);
  if (transaction.removal_failed()) return kExitPostFailed;
  return flag ? finish_flag(door, *flag) : kExitDone;
}

}  // namespace veldrix::run

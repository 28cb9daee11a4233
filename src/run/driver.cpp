#include "run/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "msgbase/location.h"
#include "run/base_steps.h"
#include "run/flag.h"
#include "run/queue_posting.h"
#include "run/run_account.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {

// The settings file and what the host's files add to it; an exit status when the run
// ends here.
std::optional<int> read_settings(dosfs::PathResolver& resolver, RunSettings& settings,
                                 RunAccount& account) {
  const dosfs::Error error = config::read_settings_file(resolver, settings);
  if (error == ENOENT) {
    // The host's batch files expect exactly this, line feed before carriage return.
    std::fputs("Error: Cannot find config file (VELDRIX.CFG)\n\r", stdout);
    account.note_failure(formatted("cannot find %s", config::kSettingsFileName), /*said=*/false);
    return kExitDone;
  }
  if (error != 0) {
    return account.failed(formatted("cannot read %s: %s", config::kSettingsFileName,
                                    dosfs::error_text(error).c_str()));
  }
  if (const std::optional<std::string> problem = config::read_host_files(resolver, settings)) {
    return account.failed(*problem);
  }
  return std::nullopt;
}

// The door's flag for a flagged run; the exit status when the run ends here, at once and
// with nothing else read when the door has left none.
std::optional<int> look_for_flag(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                                 DoorFlag& flag, bool verbose, RunAccount& account) {
  const int error = find_flag(resolver, door, flag);
  if (error == ENOENT) {
    if (verbose) {
      account.say(formatted("no %s here: nothing to post until the door leaves one", kFlagFileName));
    }
    return kExitDone;
  }
  if (error != 0) {
    return account.failed(
        formatted("cannot look at %s: %s", kFlagFileName, dosfs::error_text(error).c_str()));
  }
  return std::nullopt;
}

int open_door(dosfs::HeldFolder& door, RunAccount& account) {
  if (door.is_open()) return kExitDone;
  if (const int error = door.open_current()) {
    return account.failed(
        formatted("cannot open the current folder: %s", dosfs::error_text(error).c_str()));
  }
  return kExitDone;
}

// The door folder as the log and a watch name it.
std::string door_folder_path() {
  std::string folder;
  if (dosfs::current_folder(folder) != 0) return std::string(1, '.');
  return folder;
}

// What a run as root may do instead of making its folders root's alone.
constexpr const char* kGiveToTheUser =
    "give the door folder to the board's user, whom a run as root becomes";
constexpr const char* kGiveToAKnownUser = ": give the folder to a user who has one";

int run_once(const RunOptions& options, RunAccount& account) {
  dosfs::install_stop_signals();
  // Before anything is opened: what the run reads, creates and removes is then what
  // the door folder's owner could.
  if (const dosfs::Error error = dosfs::become_owner_of_current_folder()) {
    const std::string line = formatted("cannot run as the owner of the current folder: %s",
                                       dosfs::error_text(error).c_str());
    return error == dosfs::kUnknownOwner ? account.refused(line + kGiveToAKnownUser)
                                         : account.failed(line);
  }
  // Held open, so that the queue files and the flag are removed from this folder
  // whatever is put at its path meanwhile; the intent record names it by identity and
  // path, for a run from another folder to finish the removals.
  dosfs::HeldFolder door;
  if (options.flagged) {
    // Cron starts a flagged run every minute, mostly to find no flag: that look takes
    // no lock and reads nothing, so it never waits for a run in progress.
    if (const int status = open_door(door, account)) return status;
    dosfs::PathResolver early(/*warnings=*/nullptr);
    DoorFlag seen;
    if (const std::optional<int> status =
            look_for_flag(early, door, seen, options.verbose, account)) {
      return *status;
    }
  }
  const dosfs::LockMode lock_mode =
      options.dry_run ? dosfs::LockMode::shared : dosfs::LockMode::exclusive;
  dosfs::FolderLock folder_lock;  // held for the whole run: no message file is posted twice
  const std::chrono::seconds lock_wait{options.wait_for_folder_lock ? kFolderLockWait.count() : 0};
  if (const int error = folder_lock.acquire(".", lock_wait, lock_mode)) {
    if (error == EINTR) return account.stopped();
    return account.failed(formatted("cannot lock the current folder: %s",
                                    dosfs::lock_failure_text(error, lock_wait).c_str()));
  }
  dosfs::PathResolver resolver(/*warnings=*/nullptr);  // a refusal below says it once
  // Noted under the lock: a run that waited for another sees the door's newest flag.
  std::optional<DoorFlag> flag;
  if (options.flagged) {
    if (const std::optional<int> status =
            look_for_flag(resolver, door, flag.emplace(), options.verbose, account)) {
      return *status;
    }
  }
  account.note_flag_found();
  // Still root: the door folder is root's, and must be root's alone.
  if (const std::optional<std::string> refusal = config::door_refusal_as_root(kGiveToTheUser)) {
    return account.refused(*refusal);
  }
  RunSettings settings;
  if (const std::optional<int> status = read_settings(resolver, settings, account)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  std::optional<std::string> refusal = config::steering_refusal_as_root(resolver, settings, true, kGiveToTheUser);
  if (!refusal) refusal = config::base_refusal_as_root(base, kGiveToTheUser);
  if (!refusal) refusal = config::configuration_refusal(resolver, settings);
  if (refusal) return account.refused(*refusal);
  if (options.verbose || options.dry_run) {
    if (const std::optional<std::string> note = config::missing_node_note(resolver, settings)) {
      std::fprintf(stderr, "%s\n", on_one_line(note->substr(0, note->size() - 1)).c_str());
    }
  }
  if (options.dry_run) account.say("dry run: nothing is written or removed");
  if (options.verbose || options.dry_run) {
    report_settings(resolver, settings, base);
    if (flag) {
      account.say(formatted("flag %s: posting the queue files last modified no later than it",
                            flag->name.c_str()));
    }
  }
  if (const int status = open_door(door, account)) return status;
  if (options.forget_interrupted_run) {
    const std::unique_ptr<BaseSteps> steps = open_base_steps(base, settings.conference, door);
    if (const std::optional<int> status = account.ending(steps->forget_interrupted_run())) {
      return *status;
    }
    return kExitDone;
  }
  const QueueStart start = flag ? QueueStart{} : queue_start(account);
  const Posting posting{resolver, settings, options, base, door, flag ? &*flag : nullptr, account};
  return post_in_parts(posting, start);
}


}  // namespace

int open_log(const RunOptions& options, dosfs::LogFile& log) {
  if (options.log_path.empty()) return kExitDone;
  std::string path;
  dosfs::Error error = dosfs::absolute_host_path(options.log_path, path);
  if (!error) error = log.open(path);
  if (!error) return kExitDone;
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
  const std::string folder = door_folder_path();
  RunAccount account(options.name_folder ? formatted("%s: ", folder.c_str()) : std::string(),
                     options.retry_note);
  const int status = run_once(options, account);
  const bool ran = !options.flagged || account.flag_found();
  const bool said = account.has_news() || options.verbose;
  // A watch names each run it started, in one line unless its failure is said already;
  // a run among folders named says only a failure, so that cron mails nothing else.
  const bool tell = options.say_each_run || account.has_failure();
  if (options.name_folder && ran && !account.failure_said() && tell) {
    account.say(account.what_was_posted());
  }
  if (log.is_open() && said && (ran || options.verbose)) {
    const std::string line =
        formatted("%s %s: %s", dosfs::local_time_text().c_str(), folder.c_str(),
                  ran ? account.what_was_posted().c_str() : formatted("no %s", kFlagFileName).c_str());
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

}  // namespace veldrix::run

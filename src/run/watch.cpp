#include "run/watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/formatted.h"
#include "common/posting.h"
#include "config/settings.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "dosfs/watch.h"
#include "run/flag.h"

namespace veldrix::run {
namespace {

using Moment = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// How often each folder is looked at without a notice from the system.
constexpr std::chrono::seconds kLookEvery{3};
// How long a flag that a run left in place without failing (a file of the flag's door
// session was still being written) waits for another try, short of a change; and how
// often a folder of a great many files is listed for its flag, short of a change.
constexpr std::chrono::minutes kTryAgainAfter{1};
// The pause before a failed run is tried again: the first, doubled at each failure after
// it, up to the longest.
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::minutes kLongestPause{10};

struct WatchedFolder {
  std::string path;        // absolute, as the sysop named it
  dosfs::HeldFolder held;  // the folder that the path named at the start, wherever it is now
  bool dropped = false;    // removed: no longer watched
  bool elsewhere_said = false;  // the path names another folder now, and that was said
  // The flag as the last run left it; none when it removed it (or none was there).
  std::optional<DoorFlag> flag_left;
  // Changed by another program since the folder's last run, and since its last listing.
  bool changed_since_run = false;
  bool changed_since_listing = false;
  Moment last_run{};
  Moment last_listing{};
  int notice_error = 0;  // why the system tells of no change there; 0 when it does
  int failures = 0;  // runs that failed in a row
  Duration pause{};  // before the next try after a failure; none after a change
};

void print_line(const std::string& line) { std::fprintf(stderr, "veldrix: %s\n", line.c_str()); }

std::string failed_runs(int failures) {
  return failures == 1 ? std::string("1 failed run") : formatted("%d failed runs", failures);
}

long long whole_seconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The pause before the next try once the folder's next run has failed: the first after
// a run that did not fail, else the last doubled, up to the longest.
Duration pause_after_failure(const WatchedFolder& folder) {
  if (folder.pause == Duration::zero()) return kFirstPause;
  return std::min<Duration>(folder.pause * 2, kLongestPause);
}

// Whether a change to the file `name` is another program's even during a run: a run
// never writes the queue's files, the flag or the settings file, it only reads and
// removes them. Every other change then (the base beside the door, the intent record,
// VELDRIX.NXT, the log) is taken for the run's own.
bool written_by_others_only(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.starts_with("SDMSG.") || upper == kFlagFileName || upper == config::kSettingsFileName;
}

void note_changes(std::deque<WatchedFolder>& folders, const std::vector<std::size_t>& changed) {
  for (const std::size_t i : changed) {
    folders[i].changed_since_run = true;
    folders[i].changed_since_listing = true;
  }
}

// The folder at `path`, opened once as the path leads there now.
int open_watched(const std::string& path, WatchedFolder& folder) {
  if (const int error = dosfs::absolute_folder(path, folder.path)) return error;
  if (const int error = dosfs::change_folder(folder.path)) return error;
  return folder.held.open_current();
}

// Says once that the path names another folder now, or none (and again when it names
// the watched one), never following it; drops a folder that was removed, with a line.
// Whether the folder is still watched.
bool still_watched(WatchedFolder& folder) {
  if (folder.dropped) return false;
  if (folder.held.was_removed()) {
    print_line(folder.path + ": the folder was removed: no longer watched");
    folder.dropped = true;
    return false;
  }
  const bool elsewhere = !folder.held.is_named_by(folder.path);
  if (elsewhere == folder.elsewhere_said) return true;
  folder.elsewhere_said = elsewhere;
  if (!elsewhere) {
    print_line(folder.path + ": names the watched folder again");
    return true;
  }
  std::string now_at;
  const bool moved = folder.held.make_current() == 0 && dosfs::current_folder(now_at) == 0 &&
                     now_at != folder.path;
  print_line(folder.path + ": no longer names the watched folder (it was moved, or another "
             "folder or a link put in its place): not followed; still watching the folder" +
             (moved ? ", now at " + now_at : std::string()));
  return true;
}

// What a look for the flag found: `told` false when it could not tell.
struct FlagLook {
  bool told = false;
  std::optional<DoorFlag> flag;
};

// Whether the folder may be listed for its flag now: the listing that finds a flag in
// another case than the door writes costs much in a folder of a great many files, so
// there it is done only after a change (once per look at most) or once a minute.
bool may_list(const WatchedFolder& folder, Moment now) {
  const Duration since = now - folder.last_listing;
  return since >= kTryAgainAfter || (folder.changed_since_listing && since >= kLookEvery);
}

// The door's flag in the folder now, found as a run finds it; in a folder of a great
// many files, unless `listing_allowed`, only under the name the door writes.
FlagLook look_for_flag(WatchedFolder& folder, bool listing_allowed) {
  if (folder.held.make_current() != 0) return {};
  dosfs::PathResolver resolver(/*warnings=*/nullptr);
  if (!listing_allowed && resolver.listing_is_costly("")) {
    dosfs::FileIdentity identity;
    if (folder.held.file_identity(kFlagFileName, identity) != 0) return {};
  }
  DoorFlag flag;
  const int error = find_flag(resolver, folder.held, flag);
  if (resolver.listings_read() > 0) {
    folder.last_listing = dosfs::steady_now();
    folder.changed_since_listing = false;
  }
  if (error == ENOENT) return {true, std::nullopt};
  if (error != 0) return {};
  return {true, flag};
}

// Whether the flag now in the folder calls for a run: a flag the last run did not leave,
// or one it left that the folder changed around since; else, after a failed run, once
// its pause is over, and after one that left its flag without failing, after a minute.
bool due(const WatchedFolder& folder, const DoorFlag& flag, Moment now) {
  if (!folder.flag_left || !folder.flag_left->same_as(flag) || folder.changed_since_run) return true;
  const Duration wait = folder.failures > 0 ? folder.pause : Duration(kTryAgainAfter);
  return now - folder.last_run >= wait;
}

// The line before a failed run is tried again, and the pause started over at a change.
void say_retry(WatchedFolder& folder, const DoorFlag& flag) {
  const bool changed =
      !folder.flag_left || !folder.flag_left->same_as(flag) || folder.changed_since_run;
  if (folder.failures > 0) {
    print_line(folder.path + ": " + failed_runs(folder.failures) + ": trying again" +
               (changed ? std::string(", the folder having changed")
                        : formatted(" after a pause of %lld s", whole_seconds(folder.pause))));
  }
  if (changed) folder.pause = {};
}

// One flagged run in the folder, made current by its descriptor, never by its path, and
// writing to the watch's `log`: its
// exit status. What the system tells of meanwhile counts only for the files that no
// run writes; what came before the run counts whole.
int run_there(WatchedFolder& folder, std::deque<WatchedFolder>& folders,
              dosfs::FolderWatch& watch, RunOptions options, dosfs::LogFile& log) {
  note_changes(folders, watch.take_changes());
  options.retry_note = formatted("; tried again in %lld s, or sooner if the folder changes",
                                 whole_seconds(pause_after_failure(folder)));
  int status = 0;
  int error = folder.held.make_current();
  if (error == 0) {
    error = dosfs::run_in_folder(".", [&options, &log] { return run_veldrix(options, log); }, status);
  }
  if (error != 0) {
    print_line(folder.path + ": cannot run there: " + dosfs::error_text(error));
    status = kExitPostFailed;
  }
  folder.last_run = dosfs::steady_now();
  folder.changed_since_run = false;
  note_changes(folders, watch.take_changes(written_by_others_only));
  return status;
}

// A failed run's pause grows; one that did not fail after failures says so.
void count_outcome(WatchedFolder& folder, int status) {
  if (status != kExitDone) {
    ++folder.failures;
    folder.pause = pause_after_failure(folder);
    return;
  }
  if (folder.failures > 0) {
    print_line(folder.path + ": came right again after " + failed_runs(folder.failures));
  }
  folder.failures = 0;
  folder.pause = {};
}

// The line after a run that did not fail left its flag (a file of the flag's door
// session was still being written, or the run ended before its queue).
void say_flag_kept(const WatchedFolder& folder) {
  print_line(folder.path + ": " + folder.flag_left->name + " kept: tried again in " +
             formatted("%lld s", whole_seconds(kTryAgainAfter)) +
             ", or sooner if the folder changes");
}

// Runs in every folder that is due; a stop signal ends the watch with the run's status.
std::optional<int> run_where_due(std::deque<WatchedFolder>& folders, dosfs::FolderWatch& watch,
                                 const RunOptions& options, dosfs::LogFile& log) {
  for (WatchedFolder& folder : folders) {
    if (!still_watched(folder)) continue;
    const FlagLook look = look_for_flag(folder, may_list(folder, dosfs::steady_now()));
    if (!look.told) continue;
    if (!look.flag) {
      folder.flag_left.reset();
      folder.failures = 0;
      folder.pause = {};
      continue;
    }
    if (!due(folder, *look.flag, dosfs::steady_now())) continue;
    say_retry(folder, *look.flag);
    const int status = run_there(folder, folders, watch, options, log);
    count_outcome(folder, status);
    if (dosfs::stop_signal() != 0) return status;
    const FlagLook after = look_for_flag(folder, /*listing_allowed=*/true);
    folder.flag_left = after.told ? after.flag : look.flag;
    if (status == kExitDone && folder.flag_left && folder.flag_left->same_as(*look.flag)) {
      say_flag_kept(folder);
    }
  }
  return std::nullopt;
}

// How long the watch may wait for a change: until the next failed run's pause is over,
// a look every few seconds at most. A pause over already, whose folder could not be
// looked at, waits for the next look.
std::chrono::milliseconds until_next_look(const std::deque<WatchedFolder>& folders) {
  const Moment now = dosfs::steady_now();
  Duration wait = kLookEvery;
  for (const WatchedFolder& folder : folders) {
    if (folder.dropped || folder.failures == 0 || !folder.flag_left) continue;
    const Moment pause_over = folder.last_run + folder.pause;
    if (pause_over > now) wait = std::min(wait, pause_over - now);
  }
  return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

// The line at the start that names the folder and says how its flag is found: at
// the system's notice of a change, or by a look every few seconds alone.
void say_watched(const WatchedFolder& folder) {
  if (folder.notice_error == 0) {
    print_line(formatted("watching %s: notified of its changes, and looked at every %lld s",
                         folder.path.c_str(), whole_seconds(kLookEvery)));
    return;
  }
  // The words sysops know from before the notified folders had a line of their own.
  print_line("cannot have " + folder.path + " watched: " +
             dosfs::watch_failure_text(folder.notice_error) + "; looking at it every few seconds");
}

}  // namespace

int run_watch(const std::vector<std::string>& paths, RunOptions options) {
  dosfs::install_stop_signals();
  options.flagged = true;
  options.name_folder = true;
  options.say_each_run = true;
  options.wait_for_folder_lock = false;
  // Opened here, once, by the user that started the watch: a relative path is taken
  // where veldrix started, and no run, in its folder and perhaps as its owner, opens it.
  dosfs::LogFile log;
  if (const int status = open_log(options, log)) return status;
  std::deque<WatchedFolder> folders;
  dosfs::FolderWatch watch;
  for (const std::string& path : paths.empty() ? std::vector<std::string>{"."} : paths) {
    WatchedFolder& folder = folders.emplace_back();
    if (const int error = open_watched(path, folder)) {
      print_line("cannot watch " + path + ": " + dosfs::error_text(error));
      return kExitConfiguration;
    }
    folder.notice_error = watch.add(folder.path);
  }
  for (const WatchedFolder& folder : folders) say_watched(folder);
  for (;;) {
    if (const std::optional<int> status = run_where_due(folders, watch, options, log)) return *status;
    note_changes(folders, watch.wait(until_next_look(folders)));
    if (dosfs::stop_signal() != 0) return kExitDone;
  }
}

}  // namespace veldrix::run

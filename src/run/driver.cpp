#include "run/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/message.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/lock.h"
#include "dosfs/signals.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "msgbase/writer.h"
#include "config/host_lookup.h"
#include "run/run_report.h"
#include "config/settings.h"

namespace veldrix::run {
namespace {

constexpr int kLastMessageFile = 998;
// How long a run waits for another run in the same folder to finish.
constexpr std::chrono::seconds kFolderLockWait{60};

bool read_settings(dosfs::PathResolver& resolver, RunSettings& settings) {
  if (!config::read_settings_file(resolver, settings)) {
    // The host's batch files expect exactly this, line feed before carriage return.
    std::fputs("Error: Cannot find config file (VELDRIX.CFG)\n\r", stdout);
    return false;
  }
  config::lookup_message_directory(resolver, settings);
  config::lookup_conference(resolver, settings);
  return true;
}

// SDMSG.n is a plain name in the current folder. When it opens as written it is the
// exact match, which wins, so the folder is scanned for another case only when it
// does not: a full queue then costs no look-up per file.
std::string open_message_file(dosfs::PathResolver& resolver, const std::string& name,
                              dosfs::DosTextReader& file) {
  if (file.open(name)) return name;
  std::string path = resolver.resolve(name);
  if (path != name && file.open(path)) return path;
  return {};
}

void report_failure(const std::string& message_file, const msgbase::PostResult& result) {
  std::fprintf(stderr, "veldrix: cannot post %s to %s: %s", message_file.c_str(),
               result.failed_file.c_str(), result.reason.c_str());
  if (!result.damaged.empty()) {
    std::fprintf(stderr, "; could not undo the partial post, the message base may be damaged: %s",
                 result.damaged.c_str());
  }
  std::fputc('\n', stderr);
}

// A dry run plans each message on the sizes the base would have by then, and stops
// where the real run would fail for a full base.
bool preview_post(const std::string& message_file, const OutgoingMessage& message,
                  const RunSettings& settings, const msgbase::MessageBase& base,
                  msgbase::BaseState& state) {
  const msgbase::PostPlan plan = msgbase::plan_post(message, settings, state, dosfs::local_now());
  report_post(message_file, plan, message);
  if (plan.base_full) {
    report_failure(message_file, {false, base.dat.shown(), msgbase::kBaseFullReason, ""});
    return false;
  }
  state = msgbase::state_after_post(state, message);
  return true;
}

}  // namespace

int run_veldrix(const RunOptions& options) {
  dosfs::install_stop_signals();
  dosfs::FolderLock folder_lock;  // held for the whole run: no message file is posted twice
  if (const int error = folder_lock.acquire(".", kFolderLockWait, dosfs::StopSignals::give_up)) {
    if (error == EINTR) return kExitSignalled + dosfs::stop_signal();
    std::fprintf(stderr, "veldrix: cannot lock the current folder: %s\n",
                 dosfs::lock_failure_text(error, kFolderLockWait).c_str());
    return kExitPostFailed;
  }
  dosfs::PathResolver resolver;
  RunSettings settings;
  if (!read_settings(resolver, settings)) return kExitDone;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  if (options.dry_run) std::fputs("veldrix: dry run: nothing is written or removed\n", stderr);
  if (options.verbose || options.dry_run) report_settings(resolver, settings, base);
  msgbase::BaseState dry_run_state = options.dry_run ? msgbase::measure_base(base) : msgbase::BaseState{};

  OutgoingMessage message;
  for (int n = 1; n <= kLastMessageFile; ++n) {
    if (const int signal = dosfs::stop_signal()) return kExitSignalled + signal;
    const std::string name = "SDMSG." + std::to_string(n);
    dosfs::DosTextReader file;
    const std::string path = open_message_file(resolver, name, file);
    if (path.empty()) break;
    intake::read_message_file(file, settings, message);
    file.close();

    if (options.dry_run) {
      if (!preview_post(name, message, settings, base, dry_run_state)) return kExitPostFailed;
      continue;
    }
    msgbase::PostPlan plan;
    const msgbase::PostResult result =
        msgbase::post_message(message, settings, base, dosfs::local_now(), &plan);
    if (!result.posted) {
      report_failure(name, result);
      return kExitPostFailed;
    }
    if (options.verbose) report_post(name, plan, message);
    if (settings.delete_after_reading) dosfs::remove_file(path);
  }
  return kExitDone;
}

}  // namespace veldrix::run

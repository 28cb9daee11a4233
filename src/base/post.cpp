#include "base/post.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "config/settings.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "dosfs/privileges.h"
#include "dosfs/signals.h"
#include "dosfs/standard_streams.h"
#include "intake/closing_blocks.h"
#include "msgbase/base_shape.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"
#include "run/driver.h"
#include "run/posting.h"
#include "run/preflight.h"

namespace veldrix::base {
namespace {

constexpr const char* kProgram = "veldrix-base";
// A message holds 1,270 characters; no notice comes near this.
constexpr std::uint64_t kMaxTextSize = std::uint64_t{1} << 20;

void print_line(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str()); }

int refused(const std::string& line) {
  print_line(line);
  return run::kExitConfiguration;
}

int failed(const std::string& line) {
  print_line(line);
  return run::kExitPostFailed;
}

int stopped() { return run::kExitSignalled + dosfs::stop_signal(); }

// The text, from its file or from standard input; the exit status when it cannot be had.
std::optional<int> read_text(const PostRequest& request, std::string& text) {
  const bool from_input = !request.file || *request.file == "-";
  const std::string source = from_input ? "standard input" : *request.file;
  int error = 0;
  if (from_input) {
    error = dosfs::read_standard_input(kMaxTextSize, text);
  } else {
    std::vector<std::uint8_t> bytes;
    error = dosfs::read_whole_file(*request.file, kMaxTextSize, bytes);
    text.assign(bytes.begin(), bytes.end());
  }
  if (error == EFBIG) {
    return refused(source + " holds more than 1 MiB, far more than the 1,270 characters of a message");
  }
  if (error != 0) return failed("cannot read " + source + ": " + dosfs::error_text(error));
  return std::nullopt;
}

std::string as_folder(const std::string& folder) {
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder : folder + '/';
}

// Before anything of the board is opened, as a run does: what it reads and creates is
// then what the board's owner could, and the files it creates are that user's.
std::optional<int> become_owner(const PostRequest& request) {
  std::string folder = ".";
  if (request.host) {
    dosfs::PathResolver early(/*warnings=*/nullptr);
    folder = early.resolve(*request.host);
    if (folder.empty()) return std::nullopt;  // an unmapped drive: refused below
  }
  if (const int error = dosfs::become_owner_of_folder(folder)) {
    return failed("cannot run as the owner of " + (request.host ? folder : "the current folder") +
                  ": " + dosfs::error_text(error));
  }
  return std::nullopt;
}

bool exists(const std::string& host_path) {
  dosfs::FileIdentity identity;
  return dosfs::file_identity(host_path, identity) != ENOENT;
}

// The settings the notice needs: where the base lies, the conference's flag and short
// name and, for its closing blocks, the code line; the exit status when it ends here.
std::optional<int> read_settings(const PostRequest& request, dosfs::PathResolver& resolver,
                                 RunSettings& settings) {
  if (request.host) {
    settings.host_directory = as_folder(*request.host);
    const std::string node = resolver.resolve(settings.host_directory + "SFNODE.DAT");
    if (!node.empty() && !exists(node)) {
      return refused("no SFNODE.DAT in " + *request.host + " (" + dosfs::host_folder_of(node) +
                     "): --host names the folder that holds the board's SFNODE.DAT and SFMCONF.DAT");
    }
  } else if (const int error = config::read_settings_file(resolver, settings)) {
    if (error == ENOENT) {
      return refused("cannot find VELDRIX.CFG here: run in the door folder, or name the board's "
                     "folder with --host");
    }
    return failed("cannot read VELDRIX.CFG: " + dosfs::error_text(error));
  }
  settings.conference = request.conference;
  if (const std::optional<std::string> problem = run::read_host_files(resolver, settings)) {
    return failed(*problem);
  }
  return std::nullopt;
}

// The notice appended through the base's transaction, and its number printed.
int post_message(const msgbase::MessageBase& base, const RunSettings& settings,
                 const OutgoingMessage& message) {
  // A notice has no queue file, so no door folder's file is ever removed for it.
  const dosfs::HeldFolder no_door;
  msgbase::BaseTransaction transaction(base, settings.conference, no_door);
  if (const std::optional<int> status = run::step_ending(transaction.begin(false), kProgram)) {
    return *status;
  }
  msgbase::RunPlan plan(transaction.sizes());
  if (!plan.add(message, settings, dosfs::local_now())) {
    return failed("cannot post the notice: " + base.dat.shown() + ": " + msgbase::kBaseFullReason);
  }
  if (const msgbase::ShapeFault fault = msgbase::base_shape_fault(transaction.sizes())) {
    return failed(msgbase::shape_refusal(fault, base, settings.conference));
  }
  if (const std::optional<int> status =
          run::step_ending(transaction.commit(plan, {}, "the notice"), kProgram)) {
    return *status;
  }
  const std::uint32_t number = plan.messages().front().number;
  std::printf("%" PRIu32 "\n", number);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return failed("posted as message " + std::to_string(number) +
                  ", but cannot write its number to standard output: " + dosfs::error_text(errno));
  }
  return run::kExitDone;
}

}  // namespace

int post_notice(const PostRequest& request) {
  std::string text;
  if (const std::optional<int> status = read_text(request, text)) return *status;
  Notice notice = make_notice({text, request.from, request.to, request.subject}, request.options);
  if (notice.refusal) return refused(*notice.refusal);

  dosfs::install_stop_signals();
  if (const std::optional<int> status = become_owner(request)) return *status;
  dosfs::FolderLock door_lock;  // in a door folder, as a run there takes it
  if (!request.host) {
    if (const int error = door_lock.acquire(".", run::kFolderLockWait)) {
      if (error == EINTR) return stopped();
      return failed("cannot lock the current folder: " +
                    dosfs::lock_failure_text(error, run::kFolderLockWait));
    }
  }
  dosfs::PathResolver resolver(/*warnings=*/nullptr);  // a refusal below says it once
  RunSettings settings;
  if (const std::optional<int> status = read_settings(request, resolver, settings)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  if (const std::optional<std::string> refusal =
          run::configuration_refusal(resolver, settings, kProgram)) {
    std::fputs(refusal->c_str(), stderr);
    return run::kExitConfiguration;
  }
  if (request.closing) intake::add_closing_blocks(notice.message, settings.bonus);
  return post_message(base, settings, notice.message);
}

}  // namespace veldrix::base

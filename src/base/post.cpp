#include "base/post.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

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
#include "dosfs/standard_streams.h"
#include "intake/closing_blocks.h"
#include "msgbase/base_shape.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"

namespace veldrix::base {
namespace {

constexpr const char* kProgram = "veldrix-base";
// A message holds 1,270 characters; no notice comes near this.
constexpr std::uint64_t kMaxTextSize = std::uint64_t{1} << 20;

void print_line(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str()); }

int refused(const std::string& line) {
  print_line(line);
  return kExitConfiguration;
}

int failed(const std::string& line) {
  print_line(line);
  return kExitPostFailed;
}

int stopped() { return kExitSignalled + dosfs::stop_signal(); }

// Prints the outcome's lines on standard error, each after "veldrix-base: "; the exit
// status when the outcome ends the post, none when it goes on.
std::optional<int> step_ending(const msgbase::StepOutcome& outcome) {
  for (const std::string& line : outcome.lines) print_line(line);
  if (outcome.kind == msgbase::StepOutcome::Kind::failed) return kExitPostFailed;
  if (outcome.kind == msgbase::StepOutcome::Kind::stopped) return stopped();
  return std::nullopt;
}

// The text, from its file or from standard input; the exit status when it cannot be had.
std::optional<int> read_text(const PostRequest& request, std::string& text) {
  const bool from_input = !request.file || *request.file == "-";
  const std::string source = from_input ? "standard input" : *request.file;
  dosfs::Error error;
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

// What post as root may do instead of making its folders root's alone.
std::string give_to_the_user(const char* folder) {
  return std::string("give the ") + folder + " to the board's user, whom post as root becomes";
}

std::string settings_folder(const PostRequest& request) {
  return give_to_the_user(request.host ? "host folder" : "door folder");
}

std::optional<int> switch_ending(dosfs::Error error, const std::string& folder) {
  if (!error) return std::nullopt;
  const std::string line = "cannot run as the owner of " + folder + ": " + dosfs::error_text(error);
  if (error == dosfs::kUnknownOwner) return refused(line + ": give the folder to a user who has one");
  return failed(line);
}

// Before anything of the board is opened, as a run does: when the folder the settings
// come from (the door folder, or the host folder) is a user's, post becomes that user,
// and what it reads and creates is then what that user could. A folder of root's must
// be root's alone.
std::optional<int> become_owner(const PostRequest& request) {
  std::string folder = ".";
  if (request.host) {
    dosfs::PathResolver early(/*warnings=*/nullptr);
    folder = early.resolve(*request.host);
    if (folder.empty()) return std::nullopt;  // an unmapped drive: refused below
  }
  const dosfs::Error error = dosfs::become_owner_of_folder(folder);
  if (const std::optional<int> status =
          switch_ending(error, request.host ? folder : "the current folder")) {
    return status;
  }
  if (const std::optional<std::string> refusal =
          config::folder_refusal_as_root(folder, settings_folder(request))) {
    return refused(*refusal);
  }
  return std::nullopt;
}

// Still root once the settings are read: they must be root's alone, and then a message
// folder of a user's is written as that user, so that the base files post creates are
// that user's, as a run there creates them; one of root's must be root's alone.
std::optional<int> become_owner_of_base(const PostRequest& request, dosfs::PathResolver& resolver,
                                        const RunSettings& settings,
                                        const msgbase::MessageBase& base) {
  if (const std::optional<std::string> refusal = config::steering_refusal_as_root(
          resolver, settings, /*settings_file=*/!request.host, settings_folder(request))) {
    return refused(*refusal);
  }
  if (!base.folder.empty()) {
    const dosfs::Error error = dosfs::become_owner_of_folder(base.folder);
    // A folder that is not there is the transaction's to tell.
    if (error != ENOENT && error != ENOTDIR) {
      if (const std::optional<int> status = switch_ending(error, base.folder)) return status;
    }
  }
  if (const std::optional<std::string> refusal =
          config::base_refusal_as_root(base, give_to_the_user("message folder"))) {
    return refused(*refusal);
  }
  return std::nullopt;
}

// The notice of the request, its text from standard input or its file.
std::optional<int> read_notice(const PostRequest& request, std::optional<Notice>& notice) {
  std::string text;
  if (const std::optional<int> status = read_text(request, text)) return status;
  notice = make_notice({text, request.from, request.to, request.subject}, request.options);
  if (notice->refusal) return refused(*notice->refusal);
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
  } else if (const dosfs::Error error = config::read_settings_file(resolver, settings)) {
    if (error == ENOENT) {
      return refused("cannot find VELDRIX.CFG here: run in the door folder, or name the board's "
                     "folder with --host");
    }
    return failed("cannot read VELDRIX.CFG: " + dosfs::error_text(error));
  }
  settings.conference = request.conference;
  if (const std::optional<std::string> problem = config::read_host_files(resolver, settings)) {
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
  if (const std::optional<int> status = step_ending(transaction.begin(false))) {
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
          step_ending(transaction.commit(plan, {}, "the notice"))) {
    return *status;
  }
  const std::uint32_t number = plan.messages().front().number;
  std::printf("%" PRIu32 "\n", number);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return failed("posted as message " + std::to_string(number) +
                  ", but cannot write its number to standard output: " + dosfs::error_text(errno));
  }
  return kExitDone;
}

}  // namespace

int post_notice(const PostRequest& request) {
  // Standard input is the caller's to give, and taken at once; a file is read only with
  // the rights the notice is posted with, so that post as root reads no file that the
  // board's user could not.
  const bool from_input = !request.file || *request.file == "-";
  std::optional<Notice> notice;
  if (from_input) {
    if (const std::optional<int> status = read_notice(request, notice)) return *status;
  }

  dosfs::install_stop_signals();
  if (const std::optional<int> status = become_owner(request)) return *status;
  dosfs::FolderLock door_lock;  // in a door folder, as a run there takes it
  if (!request.host) {
    if (const int error = door_lock.acquire(".", kFolderLockWait)) {
      if (error == EINTR) return stopped();
      return failed("cannot lock the current folder: " +
                    dosfs::lock_failure_text(error, kFolderLockWait));
    }
  }
  dosfs::PathResolver resolver(/*warnings=*/nullptr);  // a refusal below says it once
  RunSettings settings;
  if (const std::optional<int> status = read_settings(request, resolver, settings)) return *status;
  const msgbase::MessageBase base = msgbase::locate_message_base(resolver, settings);
  if (const std::optional<int> status = become_owner_of_base(request, resolver, settings, base)) {
    return *status;
  }
  if (const std::optional<std::string> refusal =
          config::configuration_refusal(resolver, settings, kProgram)) {
    std::fputs(refusal->c_str(), stderr);
    return kExitConfiguration;
  }
  if (!notice) {
    if (const std::optional<int> status = read_notice(request, notice)) return *status;
  }
  if (request.closing) intake::add_closing_blocks(notice->message, settings.bonus);
  return post_message(base, settings, notice->message);
}

}  // namespace veldrix::base

// veldrix: posts the door's queued message files into the board's message base.
//
// Options: -v/--verbose, -n/--dry-run, --flagged, --forget-interrupted-run, -h/-?/--help,
// -V/--version; short ones combine
// ("-vn") and "--" ends the options. "/?" asks for help too, on every system, since a
// sysop at a DOS prompt types it first. Other arguments that do not start with "-" are
// ignored, as they always were, so a batch file that passes some keeps working. Every other
// argument starting with "-" is a usage error: one line on stderr and exit status 2,
// before anything is read. All arguments are checked before --help or --version is
// answered, and --help wins over --version.
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/version.h"
#include "dosfs/files.h"
#include "dosfs/standard_streams.h"
#include "run/driver.h"
#include "run/preflight.h"

namespace {

// --help or --version could not write its answer.
constexpr int kExitOutputFailed = 1;

constexpr const char* kUsage =
    "usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--forget-interrupted-run] "
    "[-h|--help] [-V|--version]";

constexpr const char* kHelp =
    "Usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged]\n"
    "       veldrix --forget-interrupted-run\n"
    "       veldrix -h|-?|/?|--help | -V|--version\n"
    "Posts SDMSG.1, SDMSG.2, ... from the current folder into the message base of the\n"
    "conference that VELDRIX.CFG names. Run it in the folder that holds VELDRIX.CFG.\n"
    "\n"
    "  -v, --verbose  show the settings, the resolved paths and each post on stderr\n"
    "  -n, --dry-run  show the same, but write and remove nothing\n"
    "  --flagged      run only when the door has left VELDRIX.RUN in the current folder\n"
    "                 (any case), else end at once reading nothing; post the queue\n"
    "                 files last modified no later than it, in number order, a gap\n"
    "                 ending nothing, and leave the newer ones for a later flag; after\n"
    "                 a run that succeeded, remove it unless it was written again\n"
    "  --forget-interrupted-run\n"
    "                 when a run refuses because an interrupted run's record does not\n"
    "                 match the base (the board wrote after it, or the record is\n"
    "                 damaged), clear that record without cutting or removing anything,\n"
    "                 after looking at the base with veldrix-base check; its queue files\n"
    "                 are posted again by the next run, and its messages already in the\n"
    "                 base may then appear twice\n"
    "  -h, -?, /?, --help\n"
    "                 show this text\n"
    "  -V, --version  show the version, the copyright and the licence\n"
    "Short options combine (-vn); \"--\" ends the options; other arguments that do not\n"
    "start with \"-\" are ignored.\n"
    "\n"
    "DOS drive X: is the folder that VELDRIX_DRIVE_X names (VELDRIX_DRIVE_C, ...). A\n"
    "path rooted with \"\\\" lies on the drive whose folder holds the current folder,\n"
    "and \"..\" never climbs above a drive's folder.\n"
    "\n"
    "Exit status:\n"
    "  0      done, or --flagged found no flag\n"
    "  1      the run failed and posted nothing (the full message base and a lock\n"
    "         not had in time included), or a posted message's file could not be\n"
    "         removed, or the flag of a --flagged run; also when --help or --version\n"
    "         cannot write to standard output\n"
    "  2      the run did not start: a usage error, or the configuration names a\n"
    "         drive that is unset, empty or not a folder, puts the message base in\n"
    "         the root folder, or names a host directory without SFNODE.DAT while\n"
    "         the current folder holds no base of the conference\n"
    "  128+N  stopped by signal N\n";

enum class Request { kRun, kHelp, kVersion };

struct CommandLine {
  Request request = Request::kRun;
  veldrix::run::RunOptions options;
  const char* unknown = nullptr;  // the first argument that is no option of ours
};

// Applies one short option letter; false when there is no such option.
bool apply_short(char letter, CommandLine& line) {
  switch (letter) {
    case 'v':
      line.options.verbose = true;
      return true;
    case 'n':
      line.options.dry_run = true;
      return true;
    case 'h':
    case '?':
      line.request = Request::kHelp;
      return true;
    case 'V':
      if (line.request != Request::kHelp) line.request = Request::kVersion;
      return true;
    default:
      return false;
  }
}

bool apply_long(std::string_view option, CommandLine& line) {
  if (option == "--verbose") return apply_short('v', line);
  if (option == "--dry-run") return apply_short('n', line);
  if (option == "--flagged") {
    line.options.flagged = true;
    return true;
  }
  if (option == "--forget-interrupted-run") {
    line.options.forget_interrupted_run = true;
    return true;
  }
  if (option == "--help") return apply_short('h', line);
  if (option == "--version") return apply_short('V', line);
  return false;
}

bool apply_option(std::string_view argument, CommandLine& line) {
  if (argument.starts_with("--")) return apply_long(argument, line);
  if (argument.size() < 2) return false;  // a lone "-"
  for (const char letter : argument.substr(1)) {
    if (!apply_short(letter, line)) return false;
  }
  return true;
}

CommandLine parse(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "/?") {
      apply_short('?', line);
      continue;
    }
    if (!argument.starts_with('-')) continue;
    if (!apply_option(argument, line)) {
      line.unknown = argv[i];
      break;
    }
  }
  return line;
}

// Writes `text` to stdout; a failure, even one that shows only on the flush, is
// reported, so that a caller reading the answer never takes a cut one for whole.
int answer(const char* text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return veldrix::run::kExitDone;
  std::fprintf(stderr, "veldrix: cannot write to standard output: %s\n",
               veldrix::dosfs::error_text(errno).c_str());
  return kExitOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  veldrix::dosfs::use_binary_standard_streams();
  const CommandLine line = parse(argc, argv);
  if (line.unknown != nullptr) {
    std::fprintf(stderr, "veldrix: unknown option \"%s\"; %s\n", line.unknown, kUsage);
    return veldrix::run::kExitConfiguration;
  }
  if (line.request == Request::kRun && line.options.forget_interrupted_run && line.options.dry_run) {
    std::fprintf(stderr, "veldrix: --forget-interrupted-run changes the record, which --dry-run "
                         "never does; %s\n", kUsage);
    return veldrix::run::kExitConfiguration;
  }
  if (line.request == Request::kRun && line.options.forget_interrupted_run && line.options.flagged) {
    std::fprintf(stderr, "veldrix: --forget-interrupted-run posts nothing, which --flagged waits "
                         "to do; %s\n", kUsage);
    return veldrix::run::kExitConfiguration;
  }
  switch (line.request) {
    case Request::kHelp: return answer(kHelp);
    case Request::kVersion: return answer(VELDRIX_VERSION_ANSWER("veldrix"));
    case Request::kRun: break;
  }
  return veldrix::run::run_veldrix(line.options);
}

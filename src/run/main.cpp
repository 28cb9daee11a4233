// veldrix: posts the door's queued message files into the board's message base.
//
// Options: -v/--verbose, -n/--dry-run, --flagged, --settle=SECONDS, --log=FILE,
// --watch [FOLDER...], --forget-interrupted-run, -h/-?/--help,
// -V/--version; short ones combine
// ("-vn") and "--" ends the options. "/?" asks for help too, on every system, since a
// sysop at a DOS prompt types it first. Other arguments that do not start with "-" are
// ignored, as they always were, so a batch file that passes some keeps working. Every other
// argument starting with "-" is a usage error: one line on stderr and exit status 2,
// before anything is read. All arguments are checked before --help or --version is
// answered, and --help wins over --version.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "dosfs/files.h"
#include "dosfs/standard_streams.h"
#include "run/driver.h"
#include "run/preflight.h"
#include "run/watch.h"

namespace {

// --help or --version could not write its answer.
constexpr int kExitOutputFailed = 1;

constexpr const char* kUsage =
    "usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--settle=SECONDS] "
    "[--log=FILE] [--watch [FOLDER...]] [--forget-interrupted-run] [-h|--help] [-V|--version]";

constexpr const char* kHelp =
    "Usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--settle=SECONDS]\n"
    "               [--log=FILE]\n"
    "       veldrix --watch [-v|--verbose] [--settle=SECONDS] [--log=FILE] [FOLDER...]\n"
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
    "  --settle=SECONDS\n"
    "                 post nothing while a queue file was last modified less than\n"
    "                 SECONDS ago (at most 86400), as while one is open for writing\n"
    "                 in another program; a --flagged run skips such a file instead\n"
    "                 and keeps the flag\n"
    "  --log=FILE     append one line per run to FILE: the time, the door folder and\n"
    "                 what was posted or why not; a run with nothing to post writes\n"
    "                 none unless --verbose\n"
    "  --watch        run until stopped, and whenever a FOLDER (the current one when\n"
    "                 none is named) holds VELDRIX.RUN, do there what --flagged does;\n"
    "                 one line on stderr per run says what it posted, or why not\n"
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
    "start with \"-\" are ignored, but for the folders of --watch.\n"
    "\n"
    "DOS drive X: is the folder that VELDRIX_DRIVE_X names (VELDRIX_DRIVE_C, ...). A\n"
    "path rooted with \"\\\" lies on the drive whose folder holds the current folder,\n"
    "and \"..\" never climbs above a drive's folder.\n"
    "\n"
    "Exit status:\n"
    "  0      done, or --flagged found no flag, or --watch stopped while waiting\n"
    "  1      the run failed and posted nothing (the full message base and a lock\n"
    "         not had in time included), or a posted message's file could not be\n"
    "         removed, or the flag of a --flagged run; also when --help or --version\n"
    "         cannot write to standard output\n"
    "  2      the run did not start: a usage error, or the configuration names a\n"
    "         drive that is unset, empty or not a folder, puts the message base in\n"
    "         the root folder, or names a host directory without SFNODE.DAT while\n"
    "         the current folder holds no base of the conference; also a log that\n"
    "         cannot be opened, or a folder to watch that is not there\n"
    "  128+N  stopped by signal N (a --watch: while a run was under way)\n";

enum class Request { kRun, kHelp, kVersion };

struct CommandLine {
  Request request = Request::kRun;
  veldrix::run::RunOptions options;
  bool watch = false;
  std::vector<std::string> folders;  // to watch: the arguments that are no options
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

// Whole seconds, as a sysop writes them: digits only, at most a day.
bool parse_seconds(std::string_view text, int& seconds) {
  constexpr int kMostSeconds = 86400;
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + (digit - '0');
  }
  if (value > kMostSeconds) return false;
  seconds = value;
  return true;
}

bool apply_long(std::string_view option, CommandLine& line) {
  constexpr std::string_view kSettle = "--settle=";
  if (option.starts_with(kSettle)) {
    return parse_seconds(option.substr(kSettle.size()), line.options.settle_seconds);
  }
  constexpr std::string_view kLog = "--log=";
  if (option.starts_with(kLog) && option.size() > kLog.size()) {
    line.options.log_path = option.substr(kLog.size());
    return true;
  }
  if (option == "--watch") {
    line.watch = true;
    return true;
  }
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
    if (argument == "--") {
      for (++i; i < argc; ++i) line.folders.push_back(argv[i]);
      break;
    }
    if (argument == "/?") {
      apply_short('?', line);
      continue;
    }
    if (!argument.starts_with('-')) {
      line.folders.push_back(argv[i]);
      continue;
    }
    // "--settle SECONDS" reads as "--settle=SECONDS", "--log FILE" as "--log=FILE".
    if (argument == "--settle" && i + 1 < argc &&
        parse_seconds(argv[i + 1], line.options.settle_seconds)) {
      ++i;
      continue;
    }
    if (argument == "--log" && i + 1 < argc && argv[i + 1][0] != '\0') {
      line.options.log_path = argv[++i];
      continue;
    }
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

// Why the options asked for contradict each other, if they do.
const char* contradiction_in(const CommandLine& line) {
  const veldrix::run::RunOptions& options = line.options;
  if (options.forget_interrupted_run && options.dry_run) {
    return "--forget-interrupted-run changes the record, which --dry-run never does";
  }
  if (options.forget_interrupted_run && options.flagged) {
    return "--forget-interrupted-run posts nothing, which --flagged waits to do";
  }
  if (options.forget_interrupted_run && line.watch) {
    return "--forget-interrupted-run posts nothing, which --watch waits to do";
  }
  if (options.dry_run && line.watch) {
    return "--watch posts whenever the door has finished, which --dry-run never does";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  veldrix::dosfs::use_binary_standard_streams();
  const CommandLine line = parse(argc, argv);
  if (line.unknown != nullptr) {
    std::fprintf(stderr, "veldrix: unknown option \"%s\"; %s\n", line.unknown, kUsage);
    return veldrix::run::kExitConfiguration;
  }
  if (line.request == Request::kRun) {
    if (const char* contradiction = contradiction_in(line)) {
      std::fprintf(stderr, "veldrix: %s; %s\n", contradiction, kUsage);
      return veldrix::run::kExitConfiguration;
    }
  }
  switch (line.request) {
    case Request::kHelp: return answer(kHelp);
    case Request::kVersion: return answer(VELDRIX_VERSION_ANSWER("veldrix"));
    case Request::kRun: break;
  }
  if (line.watch) return veldrix::run::run_watch(line.folders, line.options);
  return veldrix::run::run_veldrix(line.options);
}

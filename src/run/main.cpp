// veldrix: posts the door's queued message files into the board's message base.
//
// Options: -v/--verbose, -n/--dry-run, --flagged, --settle=SECONDS, --log=FILE,
// --watch [FOLDER...], --forget-interrupted-run, --status (run/status.h), -h/-?/--help,
// -V/--version; short ones combine
// ("-vn") and "--" ends the options. "/?" asks for help too, on every system, since a
// sysop at a DOS prompt types it first. Other arguments that do not start with "-" are
// the door folders to run in, or to watch (run/door_folders.h; the DOS program ignores
// them, as it always did, so a batch file that passes some keeps working). Every other
// argument starting with "-" is a usage error: one line on stderr and exit status 2,
// before anything is read. All arguments are checked before --help or --version is
// answered, and --help wins over --version.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/posting.h"
#include "common/version.h"
#include "dosfs/files.h"
#include "dosfs/standard_streams.h"
#include "run/door_folders.h"
#include "run/driver.h"
#include "run/option_values.h"
#include "run/status.h"
#include "run/usage.h"
#include "run/watch.h"

namespace {

// --help or --version could not write its answer.
constexpr int kExitOutputFailed = 1;

using veldrix::run::parse_seconds;

enum class Request { kRun, kHelp, kVersion };

struct CommandLine {
  Request request = Request::kRun;
  veldrix::run::RunOptions options;
  bool watch = false;
  std::vector<std::string> folders;  // to run in or watch: the arguments that are no options
  const char* unknown = nullptr;  // the first argument that is no option of ours
  const char* left_out = nullptr;  // why this platform's program has not `unknown`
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
    if (const char* why = veldrix::run::left_out_option(argument)) {
      line.unknown = argv[i];
      line.left_out = why;
      break;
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
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return veldrix::kExitDone;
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
  argv = veldrix::dosfs::arguments_in_utf8(argc, argv);
  if (const std::optional<int> status = veldrix::run::answer_status_request(argc, argv)) return *status;
  const CommandLine line = parse(argc, argv);
  if (line.left_out != nullptr) {
    std::fprintf(stderr, "veldrix: %s; %s\n", line.left_out, veldrix::run::usage_line());
    return veldrix::kExitConfiguration;
  }
  if (line.unknown != nullptr) {
    std::fprintf(stderr, "veldrix: unknown option \"%s\"; %s\n", line.unknown,
                 veldrix::run::usage_line());
    return veldrix::kExitConfiguration;
  }
  if (line.request == Request::kRun) {
    if (const char* contradiction = contradiction_in(line)) {
      std::fprintf(stderr, "veldrix: %s; %s\n", contradiction, veldrix::run::usage_line());
      return veldrix::kExitConfiguration;
    }
    // Without a window (veldrixw.exe) only the log can tell why a run failed: without
    // one, the exit status is all that anyone will see, and it comes before any work.
    if (line.options.log_path.empty() && !veldrix::dosfs::standard_error_leads_somewhere()) {
      return veldrix::kExitConfiguration;
    }
  }
  switch (line.request) {
    case Request::kHelp: return answer(veldrix::run::help_text());
    case Request::kVersion: return answer(VELDRIX_VERSION_ANSWER("veldrix"));
    case Request::kRun: break;
  }
  if (line.watch) return veldrix::run::run_watch(line.folders, line.options);
  return veldrix::run::run_in_door_folders(line.folders, line.options);
}

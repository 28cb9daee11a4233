// The command line of `veldrix --status` and its answer: each door folder looked at in
// turn, from the folder veldrix was started in, and said in lines or as JSON.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatted.h"
#include "common/posting.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "run/option_values.h"
#include "run/status.h"
#include "run/status_facts.h"
#include "run/usage.h"

namespace veldrix::run {
namespace {

constexpr int kExitNeedsSysop = 1;

struct StatusLine {
  bool asked = false;
  bool help = false;  // --help wins, once every argument is one that --status takes
  bool json = false;
  RunOptions options;  // flagged, settle_seconds, log_path: how the runs are started
  std::vector<std::string> folders;
  std::string unknown;  // the first argument that --status does not take
};

bool apply(std::string_view argument, char** next, StatusLine& line, int& taken) {
  taken = 0;
  if (argument == "--status") return line.asked = true;
  if (argument == "--json") return line.json = true;
  if (argument == "--flagged") return line.options.flagged = true;
  if (argument == "-h" || argument == "-?" || argument == "/?" || argument == "--help") {
    return line.help = true;
  }
  constexpr std::string_view kSettle = "--settle=";
  if (argument.starts_with(kSettle)) return parse_seconds(argument.substr(kSettle.size()), line.options.settle_seconds);
  constexpr std::string_view kLog = "--log=";
  if (argument.starts_with(kLog) && argument.size() > kLog.size()) {
    line.options.log_path = argument.substr(kLog.size());
    return true;
  }
  // "--settle SECONDS" and "--log FILE", as for a run.
  if (argument == "--settle" && *next != nullptr && parse_seconds(*next, line.options.settle_seconds)) {
    taken = 1;
    return true;
  }
  if (argument == "--log" && *next != nullptr && **next != '\0') {
    line.options.log_path = *next;
    taken = 1;
    return true;
  }
  return false;
}

StatusLine parse(int argc, char** argv) {
  StatusLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      for (++i; i < argc; ++i) line.folders.push_back(argv[i]);
      break;
    }
    if (!argument.starts_with('-') && argument != "/?") {
      line.folders.push_back(argv[i]);
      continue;
    }
    int taken = 0;
    if (!apply(argument, argv + i + 1, line, taken) && line.unknown.empty()) line.unknown = argv[i];
    i += taken;
  }
  return line;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "veldrix: %s; %s\n", on_one_line(what).c_str(), usage_line());
  return kExitConfiguration;
}

// Looks at `folder` (relative to `start`), or the current folder for an empty one.
int look_at(const std::string& start, const std::string& folder, const StatusLine& line,
            const std::string& log_path, bool& needs_sysop) {
  if (!folder.empty()) {
    int error = dosfs::change_folder(start);
    if (error == 0) error = dosfs::change_folder(folder);
    if (error != 0) {
      std::fprintf(stderr, "veldrix: %s\n",
                   on_one_line(formatted("cannot look at %s: %s", folder.c_str(),
                                         dosfs::error_text(error).c_str())).c_str());
      return kExitConfiguration;
    }
  }
  const FolderStatus status = look_at_current_folder(line.options, log_path);
  needs_sysop = needs_sysop || status.needs_sysop();
  const std::string said = line.json ? status_json(status) + "\n" : status_lines(status);
  std::fputs(said.c_str(), stdout);
  return kExitDone;
}

// `status`, once what was said is on standard output; else a line on stderr, and at
// least 1, so that a script never takes a cut answer for a whole one.
int written_out(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "veldrix: cannot write to standard output: %s\n", dosfs::error_text(errno).c_str());
  return std::max(status, kExitNeedsSysop);
}

}  // namespace

std::optional<int> answer_status_request(int argc, char** argv) {
  const StatusLine line = parse(argc, argv);
  if (!line.asked) return std::nullopt;
  if (!line.unknown.empty()) {
    return usage_error(formatted("--status takes --json, --flagged, --settle, --log and folders, not \"%s\"",
                                 line.unknown.c_str()));
  }
  if (line.help) {
    std::fputs(help_text(), stdout);
    return written_out(kExitDone);
  }
  std::string start;
  if (const int error = dosfs::current_folder(start)) {
    std::fprintf(stderr, "veldrix: cannot look up the current folder: %s\n", dosfs::error_text(error).c_str());
    return kExitConfiguration;
  }
  std::string log_path;
  if (!line.options.log_path.empty() && dosfs::absolute_host_path(line.options.log_path, log_path) != 0) {
    log_path = line.options.log_path;
  }
  const std::vector<std::string> folders = line.folders.empty() ? std::vector<std::string>{""} : line.folders;
  int status = kExitDone;
  bool needs_sysop = false;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0 && !line.json) std::fputc('\n', stdout);
    status = std::max(status, look_at(start, folders[i], line, log_path, needs_sysop));
  }
  return written_out(std::max(status, needs_sysop ? kExitNeedsSysop : kExitDone));
}

}  // namespace veldrix::run

// The options of VELDRIX.EXE. DOS runs one program at a time, so the door's batch file
// runs it on the line after the door, when the queue is whole: there is nothing to
// wait for beside the door (--watch) and no flag to look for (--flagged). DOS
// resolves its own paths (no drive variables) and has no users (no root).
#include "run/usage.h"

namespace veldrix::run {
namespace {

constexpr const char* kUsage =
    "usage: VELDRIX [-v|--verbose] [-n|--dry-run] [--settle=SECONDS] [--log=FILE] "
    "[--forget-interrupted-run] [-h|--help|/?] [-V|--version]";

constexpr const char* kHelp =
    "Usage: VELDRIX [-v|--verbose] [-n|--dry-run] [--settle=SECONDS] [--log=FILE]\r\n"
    "       VELDRIX --forget-interrupted-run\r\n"
    "       VELDRIX -h|-?|/?|--help | -V|--version\r\n"
    "Posts SDMSG.1, SDMSG.2, ... from the current folder into the message base of\r\n"
    "the conference that VELDRIX.CFG names. Run it from the door's batch file, on\r\n"
    "the line after the door, in the folder that holds VELDRIX.CFG.\r\n"
    "\r\n"
    "  -v, --verbose  show the settings, the paths and each post\r\n"
    "  -n, --dry-run  show the same, but write and remove nothing\r\n"
    "  --settle=SECONDS\r\n"
    "                 post nothing while a queue file was last modified less than\r\n"
    "                 SECONDS ago (at most 86400)\r\n"
    "  --log=FILE     append one line per run to FILE: the time, the door folder and\r\n"
    "                 what was posted or why not\r\n"
    "  --forget-interrupted-run\r\n"
    "                 clear the record of an interrupted run that no longer\r\n"
    "                 matches the base, cutting and removing nothing; its messages\r\n"
    "                 already in the base may then appear twice\r\n"
    "  -h, -?, /?, --help  show this text\r\n"
    "  -V, --version  show the version, the copyright and the licence\r\n"
    "\r\n"
    "The DOS program leaves out --watch and --flagged (DOS runs one program at a\r\n"
    "time: the batch file runs VELDRIX after the door), the VELDRIX_DRIVE_ variables\r\n"
    "(DOS resolves its own drives and paths) and running as root (DOS has no users).\r\n"
    "It needs a 386 or later, and VXBASE.EXE beside it, which it starts for each\r\n"
    "step on the message base.\r\n"
    "\r\n"
    "ERRORLEVEL: 0 done; 1 the run failed and posted nothing, or a posted message's\r\n"
    "file could not be removed; 2 the run did not start (a usage error, or the\r\n"
    "configuration is refused); 130 stopped by Ctrl-C or Ctrl-Break.\r\n";

}  // namespace

const char* usage_line() { return kUsage; }

const char* help_text() { return kHelp; }

const char* left_out_option(std::string_view option) {
  if (option == "--flagged") {
    return "--flagged is not available on DOS: the door's batch file runs VELDRIX.EXE on "
           "the line after the door";
  }
  return nullptr;
}

}  // namespace veldrix::run

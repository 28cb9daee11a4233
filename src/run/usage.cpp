// The options of veldrix on Linux and Windows, which have them all.
#include "run/usage.h"

namespace veldrix::run {
namespace {

constexpr const char* kUsage =
    "usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--settle=SECONDS] "
    "[--log=FILE] [--watch] [--forget-interrupted-run] [--status [--json]] [-h|--help] "
    "[-V|--version] [FOLDER...]";

constexpr const char* kHelp =
    "Usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--settle=SECONDS]\n"
    "               [--log=FILE] [FOLDER...]\n"
    "       veldrix --watch [-v|--verbose] [--settle=SECONDS] [--log=FILE] [FOLDER...]\n"
    "       veldrix --forget-interrupted-run [FOLDER...]\n"
    "       veldrix --status [--json] [--flagged] [--settle=SECONDS] [--log=FILE]\n"
    "               [FOLDER...]\n"
    "       veldrix -h|-?|/?|--help | -V|--version\n"
    "Posts SDMSG.1, SDMSG.2, ... from the current folder into the message base of the\n"
    "conference that VELDRIX.CFG names. Run it in the folder that holds VELDRIX.CFG,\n"
    "or name such folders: each is run in turn as if veldrix were started there, each\n"
    "line it says names its folder, and the exit status is the worst of them.\n"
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
    "                 none unless --verbose; a relative FILE lies where veldrix was\n"
    "                 started, and only root (or the running user) may write the\n"
    "                 folders on the way to it\n"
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
    "  --status       change nothing, and tell for each FOLDER (the current one when\n"
    "                 none is named) the conference and base, the flag, the queue and\n"
    "                 what in it waits and why, the last run in the --log FILE, an\n"
    "                 interrupted run's record and what the next run does with it,\n"
    "                 and the base's room; the queue is judged as runs started with\n"
    "                 the --flagged and --settle given here judge it\n"
    "  --json         with --status: one JSON object per folder and line instead\n"
    "  -h, -?, /?, --help\n"
    "                 show this text\n"
    "  -V, --version  show the version, the copyright and the licence\n"
    "Short options combine (-vn); \"--\" ends the options; other arguments that do not\n"
    "start with \"-\" are the FOLDERs.\n"
    "\n"
    "DOS drive X: is the folder that VELDRIX_DRIVE_X names (VELDRIX_DRIVE_C, ...). A\n"
    "path rooted with \"\\\" lies on the drive whose folder holds the current folder,\n"
    "and \"..\" never climbs above a drive's folder.\n"
    "\n"
    "Exit status:\n"
    "  0      done, or --flagged found no flag, or --watch stopped while waiting;\n"
    "         --status: nothing waits for the sysop\n"
    "  1      the run failed and posted nothing (the full message base and a lock\n"
    "         not had in time included), or a posted message's file could not be\n"
    "         removed, or the flag of a --flagged run; also when --help or --version\n"
    "         cannot write to standard output; --status: something in a folder\n"
    "         needs the sysop (a refused or damaged record, a posted file not\n"
    "         removed, a full or mismatched base, settings a run refuses)\n"
    "  2      the run did not start: a usage error, or the configuration names a\n"
    "         drive that is unset, empty or not a folder, puts the message base in\n"
    "         the root folder, or names a host directory without SFNODE.DAT while\n"
    "         the current folder holds no base of the conference; also a log that\n"
    "         cannot be opened or lies where others could change its way, or a\n"
    "         FOLDER that is not there; or, started as root, a folder\n"
    "         whose owner is unknown, or one of root's (or a file or link on the\n"
    "         way) that another could change\n"
    "  128+N  stopped by signal N (a --watch: while a run was under way)\n";

}  // namespace

const char* usage_line() { return kUsage; }

const char* help_text() { return kHelp; }

const char* left_out_option(std::string_view) { return nullptr; }

}  // namespace veldrix::run

// `veldrix --status [--json] [--flagged] [--settle=SECONDS] [--log=FILE] [FOLDER...]`:
// what each door folder (the current one when none is named) holds and what the next
// run there will do, read as a run reads it and changing nothing (run/status_facts.h).
// The options after --status say how the runs are started, so that the queue is
// judged by their rules, and where their log is. The DOS program has none of it: its
// sysop has VXCHECK.EXE (status-dos.cpp).
#pragma once

#include <optional>

namespace veldrix::run {

// When the command line asks for --status: its answer, said, and the exit status: 0,
// 1 when something in a folder needs the sysop (or standard output cannot be
// written), 2 for a usage error or a folder that cannot be looked at; --help with it
// answers the help. None when it does not ask for it, and on DOS.
std::optional<int> answer_status_request(int argc, char** argv);

}  // namespace veldrix::run

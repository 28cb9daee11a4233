// strace, for the POSIX tests that kill a run at each of its system calls or read the
// order of its writes and syncs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {

// Why strace cannot trace here (not installed, or ptrace refused); nullopt when it can.
std::optional<std::string> why_strace_cannot_trace();

// strace with `options`, tracing `program` run in the board's door folder. A sanitized
// build's programs run with the leak check off: it cannot work under ptrace.
ProgramResult run_traced(const BoardOnDisk& board, const std::vector<std::string>& options,
                         const std::string& program);
// The same with `arguments`, started and not waited for; `capture` holds its output.
// strace passes no stop signal on: a program to be stopped is started under timeout(1).
RunningProgram start_traced(const BoardOnDisk& board, const std::vector<std::string>& options,
                            const std::string& program, const std::vector<std::string>& arguments,
                            const TempDir& capture);

}  // namespace veldrix::testing

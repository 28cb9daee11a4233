// A program started by this one, which waits for it to end: on DOS the run is split
// into programs that fit a segment each, and the first starts the others from its own
// folder. DOS only (child_program-dos.cpp); the hosted builds do not start programs.
#pragma once

#include <string>

namespace veldrix::dosfs {

// Runs `program` (a path DOS resolves, with its extension) with `arguments` as its
// command line, in this program's environment, and waits for it: 0 with the status it
// ended with, or the errno of why it could not start (ENOENT when there is no such
// program, ENOMEM when it does not fit, E2BIG for arguments over 125 characters).
int run_child_program(const std::string& program, const std::string& arguments, int& exit_status);

// The folder of the running program's .EXE, with its trailing backslash ("C:\VELDRIX\"),
// or "" where DOS does not tell (before 3.0).
std::string own_program_folder();

}  // namespace veldrix::dosfs

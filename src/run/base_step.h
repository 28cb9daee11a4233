// VXBASE.EXE: the DOS program's steps on the message base, in a program of their own
// (its code and VELDRIX.EXE's do not fit one 64 KB segment together). VELDRIX.EXE
// starts it in the door folder for each step (run/base_steps-dos.cpp) as
// "VXBASE.EXE VXBASE.IN", that file naming the step, the base and, for a commit, the
// plan, and reads the outcome from VXBASE.OUT (msgbase/base_request.h). A sysop never
// starts it.
#pragma once

namespace veldrix::run {

// The step of VXBASE.IN: its exit status (0 once the outcome is written, 1 when it
// cannot be, 2 for other arguments).
int run_base_step(int argc, char** argv);

}  // namespace veldrix::run

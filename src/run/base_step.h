// VXBASE.EXE: the DOS program's steps on the message base, in a program of their own
// (its code and VELDRIX.EXE's do not fit one 64 KB segment together). VELDRIX.EXE
// starts it in the door folder for each step (run/base_steps-dos.cpp), with one
// argument:
//   B      locks the base, finishes or undoes an interrupted run, and tells the base's
//          sizes and the files never to post again;  B D  the same for a dry run
//   C      the same, then commits the plan in VXBASE.IN and removes its files
//   F      forgets the interrupted run
// and reads the outcome from VXBASE.OUT (run/base_request.h). A sysop never starts it.
#pragma once

namespace veldrix::run {

// The step that `argv[1]` names: its exit status (0 once the outcome is written, 1 when
// it cannot be, 2 for arguments that name no step).
int run_base_step(int argc, char** argv);

}  // namespace veldrix::run

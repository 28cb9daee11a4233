// ERRTO.EXE: `ERRTO.EXE FILE PROGRAM [ARGUMENTS...]` runs PROGRAM with its standard
// error (handle 2) in FILE and ends with PROGRAM's status, for the tests under DOSBox:
// COMMAND.COM redirects standard output alone, and the lines that the tests look for
// go to standard error. The handle is inherited by PROGRAM and by whatever it starts.
// 255 when FILE cannot be made or PROGRAM cannot be started.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dosfs/child_program.h"
#include "dosrt/dos_calls.h"

namespace {

constexpr int kCannotRun = 255;
constexpr std::uint16_t kStandardError = 2;

// FILE created (or emptied) and made handle 2.
bool standard_error_into(const char* path) {
  DosRegisters create;
  create.eax = 0x3C00;
  create.edx = veldrix::dosrt::offset_of(path);
  if (veldrix::dosrt::call_dos(create) != 0) return false;
  DosRegisters duplicate;
  duplicate.eax = 0x4600;  // force handle CX to be a duplicate of BX
  duplicate.ebx = create.eax & 0xFFFF;
  duplicate.ecx = kStandardError;
  if (veldrix::dosrt::call_dos(duplicate) != 0) return false;
  DosRegisters close;
  close.eax = 0x3E00;
  close.ebx = create.eax & 0xFFFF;
  veldrix::dosrt::call_dos(close);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ERRTO FILE PROGRAM [ARGUMENTS...]\r\n", stdout);
    return kCannotRun;
  }
  if (!standard_error_into(argv[1])) {
    std::fputs("ERRTO: cannot make the file\r\n", stdout);
    return kCannotRun;
  }
  std::string arguments;
  for (int i = 3; i < argc; ++i) arguments += (i > 3 ? " " : "") + std::string(argv[i]);
  int status = 0;
  if (veldrix::dosfs::run_child_program(argv[2], arguments, status) != 0) {
    std::fputs("ERRTO: cannot start the program\r\n", stdout);
    return kCannotRun;
  }
  return status;
}

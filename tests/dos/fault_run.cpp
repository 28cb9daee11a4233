// VXKILL.EXE: the DOS program with the fault seam reachable from its command line, for
// the recovery tests under DOSBox; the shipped VELDRIX.EXE has no such way in.
//   VXKILL K   the run ends dead before its K-th file operation of any kind, as a
//              crash ends it: DOS's terminate (status 99), nothing of the run's own
//              afterwards
//   VXKILL 0   the run goes to its end, and the number of operations it made is
//              printed to standard output
#include <charconv>
#include <cstdio>
#include <cstring>

#include "dosfs/fault.h"
#include "dosrt/dos_calls.h"
#include "run/driver.h"

namespace {

constexpr int kKilledStatus = 99;
unsigned operations = 0;

}  // namespace

int main(int argc, char** argv) {
  unsigned kill_at = 0;
  const char* end = argc == 2 ? argv[1] + std::strlen(argv[1]) : nullptr;
  if (argc != 2 || std::from_chars(argv[1], end, kill_at).ptr != end) {
    std::fputs("usage: VXKILL K\r\n", stderr);
    return 2;
  }
  veldrix::dosfs::set_fault_hook([kill_at](veldrix::dosfs::FileOperation, const std::string&) {
    if (++operations == kill_at) dos_exit(kKilledStatus);
    return 0;
  });
  const int status = veldrix::run::run_veldrix();
  if (kill_at == 0) std::printf("%u\r\n", operations);
  return status;
}

// VXBASE.EXE with the fault seam reachable, for the recovery tests under DOSBox: it
// reads C:\KILLAT.TXT, "C 5" for one, and when the step it takes is a commit it ends
// dead (DOS's terminate, status 99, nothing of its own afterwards, as a crash ends it)
// before the step's 5th file operation; with 0 it takes the step whole and writes how
// many operations it made to C:\OPS.TXT. Other steps, or no file, run as the shipped
// VXBASE.EXE runs them.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/files.h"
#include "dosrt/dos_calls.h"
#include "msgbase/base_request.h"
#include "run/base_step.h"

namespace {

constexpr int kKilledStatus = 99;

// The operation C:\KILLAT.TXT names for a commit; false without one.
bool kill_point(unsigned& operation) {
  veldrix::dosfs::RecordFile file;
  std::vector<std::uint8_t> bytes;
  if (file.open_existing("C:\\KILLAT.TXT", /*for_writing=*/false) != 0) return false;
  if (file.read_all(64, bytes) != 0 || bytes.size() < 3) return false;
  const std::string text(bytes.begin(), bytes.end());
  if (text[0] != 'C') return false;
  return std::from_chars(text.data() + 2, text.data() + text.size(), operation).ec == std::errc{};
}

void write_count(unsigned operations) {
  const std::string text = std::to_string(operations) + "\r\n";
  veldrix::dosfs::RecordFile file;
  bool created = false;
  if (file.open_or_create("C:\\OPS.TXT", 0644, created) != 0) return;
  file.replace_all(std::vector<std::uint8_t>(text.begin(), text.end()));
}

unsigned operations = 0;

}  // namespace

// Whether the step VXBASE.IN asks for is a commit.
bool asked_to_commit() {
  std::vector<std::uint8_t> bytes;
  veldrix::msgbase::StepRequest request;
  return veldrix::msgbase::read_step_file(veldrix::msgbase::kStepRequestFileName, 64 * 1024,
                                          bytes) == 0 &&
         veldrix::msgbase::decode_step_request(bytes, request) &&
         request.step == veldrix::msgbase::Step::commit;
}

int main(int argc, char** argv) {
  unsigned kill_at = 0;
  const bool killing = kill_point(kill_at) && asked_to_commit();
  if (killing) {
    veldrix::dosfs::set_fault_hook([kill_at](veldrix::dosfs::FileOperation, const std::string&) {
      if (++operations == kill_at) dos_exit(kKilledStatus);
      return 0;
    });
  }
  const int status = veldrix::run::run_base_step(argc, argv);
  if (killing && kill_at == 0) write_count(operations);
  return status;
}

// SYNCCHK.EXE: what a sync of the DOS platform layer puts on the host while the program
// still runs. It appends to SYNCED.DAT, cuts it back and appends again, syncing after
// each; writes a record into SYNCED.JNL and syncs, changes bytes of it in place and
// syncs (as a run marks its intent record committed); then it writes what came of that into
// READY.TXT, closes it, and waits with the other two files open to be killed. The host
// looks at them before it kills DOSBox, which holds back every byte that no sync put
// on the host. It ends by itself after about a minute.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dosfs/files.h"
#include "dosrt/dos_calls.h"

namespace {

using namespace veldrix::dosfs;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "synced", or the first step that failed.
std::string synced_files(AppendFile& data, RecordFile& record) {
  if (data.create("SYNCED.DAT", 0644) != 0) return "create SYNCED.DAT";
  if (data.append(bytes_of("blocks of the run, and more of them")) != 0 || data.sync() != 0) {
    return "append to SYNCED.DAT";
  }
  if (data.cut_back(20) != 0 || data.sync() != 0) return "cut SYNCED.DAT back";
  if (data.append(bytes_of(" tail")) != 0 || data.sync() != 0) return "append after the cut";
  bool created = false;
  if (record.open_or_create("SYNCED.JNL", 0644, created) != 0) return "create SYNCED.JNL";
  if (record.write_at(0, bytes_of("record: pending")) != 0 || record.sync() != 0) {
    return "write SYNCED.JNL";
  }
  if (record.write_at(8, bytes_of("COMMITS")) != 0 || record.sync() != 0) return "change SYNCED.JNL";
  return "synced";
}

// READY.TXT holding `outcome`, closed: DOS puts a closed file's bytes on the host.
void say_ready(const std::string& outcome) {
  RecordFile ready;
  bool created = false;
  if (ready.open_or_create("READY.TXT", 0644, created) == 0) ready.replace_all(bytes_of(outcome));
}

// The BIOS's count of timer ticks since midnight, 18.2 a second, where it keeps it.
std::uint32_t ticks() {
  std::uint32_t count = 0;
  dos_copy_from_far(&count, veldrix::dosrt::far_pointer(0x0040, 0x006C), sizeof count);
  return count;
}

}  // namespace

int main(int, char**) {
  AppendFile data;
  RecordFile record;
  say_ready(synced_files(data, record));
  constexpr std::uint32_t kMinute = 1092;
  const std::uint32_t start = ticks();
  while (ticks() - start < kMinute) {
    asm volatile("hlt");  // idle to the next interrupt
  }
  return 0;
}

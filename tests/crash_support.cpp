#include "crash_support.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "msgbase/intent.h"

namespace veldrix::testing {
namespace {

// Of one, three and one text blocks, with the closing blocks after each.
const Message kQueued[] = {
    {"All", "First", "one line\n"},
    {"Ann Reader", "Second", std::string(300, 'y') + "\nand a last line\n"},
    {"Sysop", "Third", "short"},
};

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace

CrashBoard::CrashBoard(const BaseBytes& earlier, bool delete_after_posting)
    : TinyBoard(delete_after_posting) {
  if (!earlier.ptr.empty()) write_base(earlier);
  for (int n = 1; n <= 3; ++n) queue(n, kQueued[n - 1]);
}

BaseBytes CrashBoard::base_bytes() const {
  return {read_file(base_file("PTR")), read_file(base_file("IDX")), read_file(base_file("DAT"))};
}

void CrashBoard::write_base(const BaseBytes& base) const {
  write_file(base_file("PTR"), base.ptr);
  write_file(base_file("IDX"), base.idx);
  write_file(base_file("DAT"), base.dat);
}

std::optional<std::uint8_t> CrashBoard::intent_state() const {
  const Bytes record = read_file(intent_file());
  if (record.size() <= msgbase::kIntentStateOffset) return std::nullopt;
  return record[msgbase::kIntentStateOffset];
}

int CrashBoard::queued_files() const {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(door())) {
    if (entry.path().filename().string().starts_with("SDMSG.")) ++files;
  }
  return files;
}

int CrashBoard::seam_operations() const {
  const std::filesystem::path count = root() / "operations";
  if (fault_runner({"count", count.string()}).exit_status != 0) return 0;
  return std::atoi(read_text(count).c_str());
}

BaseBytes base_with_messages(int messages) {
  if (messages == 0) return {};
  const TinyBoard board;
  for (int n = 1; n <= messages; ++n) {
    board.queue(n, {"Earlier Reader", "Earlier", "earlier message " + std::to_string(n) + "\n"});
  }
  if (board.veldrix().exit_status != 0) return {};
  return {read_file(board.base_file("PTR")), read_file(board.base_file("IDX")),
          read_file(board.base_file("DAT"))};
}

int first_kill_where(const BaseBytes& earlier, const std::function<bool(const CrashBoard&)>& wanted) {
  const int operations = CrashBoard(earlier).seam_operations();
  for (int k = 1; k <= operations; ++k) {
    const CrashBoard board(earlier);
    if (board.killed_at(k).exit_status == 128 + 9 && wanted(board)) return k;
  }
  return 0;
}

std::optional<std::string> why_strace_cannot_trace() {
  if (std::system("strace -V >/dev/null 2>&1") != 0) return "strace is not installed";
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    return "strace cannot trace here: ptrace is not permitted";
  }
  return std::nullopt;
}

ProgramResult run_traced(const BoardOnDisk& board, const std::vector<std::string>& options,
                         const std::string& program) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> args{
      "-f", "-qq", "-E",
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
          "detect_leaks=0"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(program);
  static const std::string strace = program_on_path("strace");
  return board.run_in_door(strace, args);
}

}  // namespace veldrix::testing

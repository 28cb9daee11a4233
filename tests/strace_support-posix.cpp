#include "strace_support.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace veldrix::testing {
namespace {

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

std::vector<std::string> strace_arguments(const std::vector<std::string>& options,
                                          const std::string& program,
                                          const std::vector<std::string>& arguments) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> args{
      "-f", "-qq", "-E",
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
          "detect_leaks=0"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  return args;
}

const std::string& strace() {
  static const std::string path = program_on_path("strace");
  return path;
}

}  // namespace

std::optional<std::string> why_strace_cannot_trace() {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    return "needs strace on PATH (apt-get install strace)";
  }
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    return "needs strace to trace, which ptrace's limits here forbid (kernel.yama.ptrace_scope, "
           "or a container without CAP_SYS_PTRACE)";
  }
  return std::nullopt;
}

ProgramResult run_traced(const BoardOnDisk& board, const std::vector<std::string>& options,
                         const std::string& program) {
  return board.run_in_door(strace(), strace_arguments(options, program, {}));
}

RunningProgram start_traced(const BoardOnDisk& board, const std::vector<std::string>& options,
                            const std::string& program, const std::vector<std::string>& arguments,
                            const TempDir& capture) {
  return board.start_in_door(strace(), strace_arguments(options, program, arguments), capture);
}

}  // namespace veldrix::testing

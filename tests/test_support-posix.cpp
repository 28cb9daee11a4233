#include "test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace veldrix::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veldrix-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

OtherRunsLock::OtherRunsLock(const std::filesystem::path& folder, dosfs::LockMode mode)
    : native_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  const int how = mode == dosfs::LockMode::exclusive ? LOCK_EX : LOCK_SH;
  held_ = native_ >= 0 && ::flock(static_cast<int>(native_), how | LOCK_NB) == 0;
}

void OtherRunsLock::release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
  held_ = false;
}

RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, const TempDir& capture,
                             const std::map<std::string, std::string>& env,
                             const std::filesystem::path& input) {
  // Programs are started from more than one thread (a loop of runs beside the test).
  static std::atomic<int> started{0};
  const std::string tag = std::to_string(++started);
  RunningProgram running{-1, capture / ("out." + tag), capture / ("err." + tag)};

  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("VELDRIX_", 0) != 0) env_strings.emplace_back(*entry);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  running.pid = ::fork();
  if (running.pid == 0) {
    const int out = ::open(running.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(running.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || null < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return running;
}

ProgramResult wait_program(const RunningProgram& running) {
  ProgramResult result;
  int status = 0;
  if (running.pid > 0 && ::waitpid(running.pid, &status, 0) == running.pid) {
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = read_text(running.out_path);
  result.err = read_text(running.err_path);
  return result;
}

bool still_running(const RunningProgram& running) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void send_stop_signal(const RunningProgram& running, int signal) {
  ::kill(running.pid, signal);
  if (!kThreadSanitizerBuild) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until && still_running(running)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (still_running(running)) ::kill(running.pid, signal);
  }
}

bool link_to_device(const std::filesystem::path& link) {
  std::filesystem::create_symlink("/dev/full", link);
  return true;
}

std::string unset_drive_reason(char) { return "is not set"; }

std::string host_root() { return "/"; }

bool empty_variables_exist() { return true; }

bool removals_reach_a_renamed_folder() { return true; }

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

const char kLogLineEnd[] = "\n";

std::string built_program(std::string_view file_name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / file_name).string();
}

}  // namespace veldrix::testing

// The fixtures on Windows: programs started with CreateProcessW, their output in the
// capture files and NUL for their input; the folder lock as the platform layer takes
// it, by the access and sharing of the folder's own handle.
#include "test_support.h"

#include <windows.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>

#include "console_events.h"

namespace veldrix::testing {
namespace {

// Narrow strings are in UTF-8, as the programs take their command line and environment.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  return result;
}

// One argument as the C runtime's parser reads it back: quoted when it holds a blank
// or a quote, or is empty; a quote escaped, and the backslashes before a quote (or
// before the closing one) doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

bool is_veldrix_variable(std::wstring_view entry) {
  constexpr std::wstring_view kPrefix = L"VELDRIX_";
  if (entry.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::towupper(entry[i]) != kPrefix[i]) return false;  // names ignore case here
  }
  return true;
}

// This process's environment less every VELDRIX_ variable, plus `env`: a block of
// NAME=value strings, each ended by a zero, and a zero after the last.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::wstring block;
  if (wchar_t* const strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      if (!is_veldrix_variable(entry)) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : env) block.append(wide(name + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A handle the started program inherits as one of its standard streams.
HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This program's answer to the events it sends: taken, so that it goes on.
BOOL WINAPI ignore_stop_event(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Wine has functions of its own beside the Windows ones.
bool under_wine() {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  return kernel32 != nullptr && ::GetProcAddress(kernel32, "wine_get_unix_file_name") != nullptr;
}

// The tests give the board's folders to drive letters C: to X: and name those letters
// in DOS paths; a temporary folder on one of them would be named by its DOS meaning.
// Under wine they lie on Z:, the host's root, in the host's temporary folder.
std::filesystem::path temporary_folder() {
  if (!under_wine()) return std::filesystem::temp_directory_path();
  const char* host_temp = std::getenv("TMPDIR");
  const std::filesystem::path host(host_temp != nullptr ? host_temp : "/tmp");
  return std::filesystem::path(L"Z:\\") / host.relative_path().make_preferred();
}

}  // namespace

TempDir::TempDir() {
  static unsigned made = 0;
  const std::filesystem::path temp = temporary_folder();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "veldrix-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(++made) + "-" + std::to_string(::GetTickCount());
    if (std::filesystem::create_directory(temp / name)) {
      path_ = temp / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + temp.string());
}

OtherRunsLock::OtherRunsLock(const std::filesystem::path& folder, dosfs::LockMode mode) {
  const DWORD access =
      mode == dosfs::LockMode::exclusive ? FILE_READ_DATA | FILE_WRITE_DATA : FILE_READ_DATA;
  const HANDLE handle = ::CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  held_ = handle != INVALID_HANDLE_VALUE;
  if (held_) native_ = std::bit_cast<std::intptr_t>(handle);
}

void OtherRunsLock::release() {
  if (held_) ::CloseHandle(std::bit_cast<HANDLE>(native_));
  native_ = -1;
  held_ = false;
}

RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, const TempDir& capture,
                             const std::map<std::string, std::string>& env,
                             const std::filesystem::path& input) {
  static int started = 0;
  const std::string tag = std::to_string(++started);
  RunningProgram running{-1, capture / ("out." + tag), capture / ("err." + tag)};

  const std::wstring application = wide(program);
  std::wstring command_line;
  append_quoted(command_line, application);
  for (const std::string& arg : args) append_quoted(command_line, wide(arg));
  std::wstring environment = environment_block(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(input.empty() ? std::filesystem::path(L"NUL") : input,
                                  GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = inheritable(running.out_path, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = inheritable(running.err_path, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const bool streams = startup.hStdInput != INVALID_HANDLE_VALUE &&
                       startup.hStdOutput != INVALID_HANDLE_VALUE &&
                       startup.hStdError != INVALID_HANDLE_VALUE;
  if (streams && ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                  folder.c_str(), &startup, &process)) {
    ::CloseHandle(process.hThread);
    running.pid = static_cast<int>(process.dwProcessId);
    running.process = std::bit_cast<std::intptr_t>(process.hProcess);
  } else {
    // The test fails on the exit status; this says why.
    std::fprintf(stderr, "cannot start %s: Windows error %lu\n", program.c_str(), ::GetLastError());
  }
  for (const HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (stream != INVALID_HANDLE_VALUE) ::CloseHandle(stream);
  }
  return running;
}

ProgramResult wait_program(const RunningProgram& running) {
  ProgramResult result;
  if (running.process != -1) {
    const HANDLE process = std::bit_cast<HANDLE>(running.process);
    DWORD code = 0;
    if (::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process, &code)) {
      result.exit_status = static_cast<int>(code);
    }
    ::CloseHandle(process);
  }
  result.out = read_text(running.out_path);
  result.err = read_text(running.err_path);
  return result;
}

bool still_running(const RunningProgram& running) {
  return running.process != -1 &&
         ::WaitForSingleObject(std::bit_cast<HANDLE>(running.process), 0) == WAIT_TIMEOUT;
}

bool link_to_device(const std::filesystem::path&) {
  // Under wine a host link to a device opens as one, but wine cannot list a folder
  // that holds it; files_win32_test opens NUL itself instead.
  return false;
}

std::string unset_drive_reason(char letter) {
  return std::string("is not set and there is no drive ") + letter + ':';
}

std::string host_root() { return std::filesystem::current_path().root_path().string(); }

bool empty_variables_exist() { return false; }

bool removals_reach_a_renamed_folder() { return !under_wine(); }

void use_console_of_our_own() {
  // The console the program was started with, if any, may be shared with others.
  ::FreeConsole();
  ::AllocConsole();
  ::SetConsoleCtrlHandler(ignore_stop_event, TRUE);
}

bool send_console_event(ConsoleEvent event) {
  return ::GenerateConsoleCtrlEvent(event == ConsoleEvent::ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT,
                                    0) != FALSE;
}

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
  // The C runtime keeps its own copy, which _wgetenv reads; _wputenv_s changes it and
  // the process's block alike. An empty value removes the variable there, as `set NAME=`
  // does: Windows has no empty variable that _wgetenv would give.
  ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

const char kLogLineEnd[] = "\r\n";

std::string built_program(std::string_view file_name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return narrow((std::filesystem::path(path).parent_path() / wide(file_name)).native());
}

}  // namespace veldrix::testing

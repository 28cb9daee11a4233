// Fixtures shared by the tests: a fresh temporary folder, whole-file reads and writes,
// and running a built program in a chosen folder with a chosen environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/lock.h"

namespace veldrix::testing {

// Whether this build, and so the programs the tests start, runs under ThreadSanitizer
// (kThreadSanitizerBuild), or under any sanitizer (kSanitizedBuild): their runtimes make
// system calls of their own and slow each start.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELDRIX_TEST_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define VELDRIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VELDRIX_TEST_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELDRIX_TEST_ADDRESS_SANITIZER)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = kThreadSanitizerBuild;
#endif

using Bytes = std::vector<std::uint8_t>;

// A new empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes the file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view contents);
void write_file(const std::filesystem::path& path, const Bytes& contents);
// Every file and folder under `root` (a folder's name ends in "/"), each file with its
// bytes: two equal snapshots mean that nothing there was created, changed or removed.
std::map<std::string, Bytes> tree_snapshot(const std::filesystem::path& root);
// The whole file; empty when it cannot be read.
Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

struct ProgramResult {
  int exit_status = -1;  // 128 + signal number when the program was killed
  std::string out;
  std::string err;
};

// A lock on a folder through a handle of its own, as another veldrix run holds it
// (exclusive) or veldrix-base (shared): an flock on POSIX, on Windows the folder
// opened with the access and sharing of that lock. held() tells whether it was free
// to take.
class OtherRunsLock {
 public:
  explicit OtherRunsLock(const std::filesystem::path& folder,
                         dosfs::LockMode mode = dosfs::LockMode::exclusive);
  ~OtherRunsLock() { release(); }
  OtherRunsLock(const OtherRunsLock&) = delete;
  OtherRunsLock& operator=(const OtherRunsLock&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  std::intptr_t native_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  bool held_ = false;
};

// Whether a folder can hold two files whose names differ in case alone (not on
// Windows, nor under wine).
bool names_differing_in_case_coexist();

// Whether a file removed through a held folder (dosfs/folder.h) goes from it also after
// that folder was renamed: not under wine, which deletes a file by the path it had
// when it was opened and so leaves it where it now is.
bool removals_reach_a_renamed_folder();

// Whether `path` exists, or comes to exist within `wait` (looked at every millisecond).
bool exists_within(const std::filesystem::path& path, std::chrono::milliseconds wait);
// Whether `path` is gone, or goes within `wait`.
bool gone_within(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The lines of `text`, each without its line feed; a last one without any is left out.
std::vector<std::string> lines_of(const std::string& text);

// A path as the programs take it in an argument or a variable: in UTF-8, whatever the
// system's code page.
std::string utf8_text(const std::filesystem::path& path);

// What ends a line of the sysop's log: CR LF on Windows, LF elsewhere.
extern const char kLogLineEnd[];
// The lines of a log, each without its line end; a bare LF where CR LF belongs stays
// inside its line, and a last line without its end is kept, so that neither passes.
std::vector<std::string> log_lines_of(const std::string& text);

// A program started and not yet waited for; its output is captured in files.
struct RunningProgram {
  int pid = -1;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
  std::intptr_t process = -1;  // on Windows its HANDLE, which wait_program closes
};

// Starts `program` with `args` in `folder`. The environment is this process's, less
// every VELDRIX_ variable, plus `env`. `capture` holds the output until it is read.
// Standard input is the file `input`, or the null device when none is named.
RunningProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, const TempDir& capture,
                             const std::map<std::string, std::string>& env = {},
                             const std::filesystem::path& input = {});
ProgramResult wait_program(const RunningProgram& running);
// Whether the program has not ended yet; it is not waited for.
bool still_running(const RunningProgram& running);
// POSIX: sends the program `signal` (a stop signal, whose first arrival is all that
// counts). Under ThreadSanitizer, whose runtime now and then loses a signal for good
// (seen in about one run in thirty, with clang 14), it is sent again every 200 ms until
// the program ends, for 10 s at most.
void send_stop_signal(const RunningProgram& running, int signal);

// start_program and wait_program in one.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder,
                          const std::map<std::string, std::string>& env = {},
                          const std::filesystem::path& input = {});


// Puts at `link` a symbolic link to a device, /dev/full; false where no folder entry
// can lead to a device (Windows).
bool link_to_device(const std::filesystem::path& link);

// What the resolver says of drive `letter` when its VELDRIX_DRIVE_ variable is unset:
// "is not set"; on Windows, where an unmapped letter names the real drive, that there
// is no such drive either.
std::string unset_drive_reason(char letter);
// The host's root folder as the resolver shows it: "/" on POSIX, "\" on Windows.
std::string host_root();
// Whether a variable can be set and empty: Windows's C runtime removes one set to "".
bool empty_variables_exist();

// Sets this process's environment variable, or with no value unsets it.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// The built program `file_name` beside this test program: how a Windows build names
// the programs it tests, whose paths as the build machine has them mean nothing there.
std::string built_program(std::string_view file_name);

}  // namespace veldrix::testing

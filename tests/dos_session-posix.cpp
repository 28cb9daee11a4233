#include "dos_session.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace veldrix::testing {

namespace fs = std::filesystem;

constexpr std::size_t kProblemsKept = 5;

std::optional<std::string> headless_dosbox() {
  // Set here rather than passed to start_program, which would add them after any that
  // this process already has, where DOSBox would not look.
  set_environment_variable("SDL_VIDEODRIVER", "dummy");
  set_environment_variable("SDL_AUDIODRIVER", "dummy");
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "dosbox";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::string dos_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

namespace {

// A subroutine that waits `ticks` ticks of the timer and returns; it uses AX, CX, DX and
// SI. Appended to a program, which calls it.
Bytes tick_wait(std::uint16_t ticks) {
  const auto low = static_cast<std::uint8_t>(ticks & 0xFF);
  const auto high = static_cast<std::uint8_t>(ticks >> 8);
  return {
      0xB4, 0x00,              // mov ah,0       BIOS time of day: the tick count
      0xCD, 0x1A,              // int 1Ah        in CX:DX
      0x89, 0xD6,              // mov si,dx      the start, low word
      0xF4,                    // again: hlt     idle to the next interrupt
      0xB4, 0x00,              // mov ah,0
      0xCD, 0x1A,              // int 1Ah
      0x29, 0xF2,              // sub dx,si      ticks gone by
      0x81, 0xFA, low, high,   // cmp dx,ticks
      0x72, 0xF3,              // jb again       (back 13 bytes)
      0xC3,                    // ret
  };
}

Bytes joined(Bytes code, const Bytes& more) {
  code.insert(code.end(), more.begin(), more.end());
  return code;
}

}  // namespace

Bytes nap_program(std::uint16_t ticks) {
  return joined({
                    0xE8, 0x05, 0x00,  // call wait      (5 bytes on, past the exit)
                    0xB8, 0x00, 0x4C,  // mov ax,4C00h   exit with status 0
                    0xCD, 0x21,        // int 21h
                },
                tick_wait(ticks));  // wait:
}

Bytes held_write_program(std::string_view name, std::string_view first, std::string_view rest,
                         std::uint16_t ticks) {
  auto word = [](std::size_t value) {
    return Bytes{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
  };
  // A .COM is loaded at offset 100h; the file's name and the two parts follow the code.
  constexpr std::size_t kCodeSize = 43;
  const Bytes wait = tick_wait(ticks);
  const std::size_t name_at = 0x100 + kCodeSize + wait.size();
  const std::size_t first_at = name_at + name.size() + 1;
  const std::size_t rest_at = first_at + first.size();
  Bytes program;
  for (const Bytes& piece : {
           Bytes{0xB4, 0x3C},  // mov ah,3Ch     create the file, or empty it
           Bytes{0x31, 0xC9},  // xor cx,cx      no attributes
           Bytes{0xBA}, word(name_at),  // mov dx,name
           Bytes{0xCD, 0x21},  // int 21h        its handle in AX
           Bytes{0x89, 0xC3},  // mov bx,ax
           Bytes{0xB4, 0x40},  // mov ah,40h     write to the handle in BX
           Bytes{0xB9}, word(first.size()),  // mov cx,first's length
           Bytes{0xBA}, word(first_at),      // mov dx,first
           Bytes{0xCD, 0x21},  // int 21h
           Bytes{0xE8, 0x13, 0x00},  // call wait    (13h bytes on, past the exit)
           Bytes{0xB4, 0x40},  // mov ah,40h     write the rest
           Bytes{0xB9}, word(rest.size()),  // mov cx,rest's length
           Bytes{0xBA}, word(rest_at),      // mov dx,rest
           Bytes{0xCD, 0x21},  // int 21h
           Bytes{0xB4, 0x3E},  // mov ah,3Eh     close the handle in BX
           Bytes{0xCD, 0x21},  // int 21h
           Bytes{0xB8, 0x00, 0x4C},  // mov ax,4C00h  exit with status 0
           Bytes{0xCD, 0x21},  // int 21h
       }) {
    program = joined(std::move(program), piece);
  }
  if (program.size() != kCodeSize) throw std::logic_error("the held writer's code changed size");
  program = joined(std::move(program), wait);  // wait:
  program = joined(std::move(program), Bytes(name.begin(), name.end()));
  program.push_back(0);  // the name ends in a zero byte
  program = joined(std::move(program), Bytes(first.begin(), first.end()));
  return joined(std::move(program), Bytes(rest.begin(), rest.end()));
}

namespace {

// No window, no sound device, nothing DOSBox would look for on the machine: only the
// drives and the batch file.
std::string dosbox_config(const std::vector<DosDrive>& drives, char current, std::string_view batch) {
  std::string config =
      "[sdl]\nfullscreen=false\noutput=surface\n"
      "[dosbox]\nmemsize=4\n"
      "[cpu]\ncore=normal\ncycles=fixed 3000\n"
      "[mixer]\nnosound=true\n"
      "[speaker]\npcspeaker=false\ntandy=off\n"
      "[sblaster]\nsbtype=none\n"
      "[gus]\ngus=false\n"
      "[midi]\nmpu401=none\nmididevice=none\n"
      "[autoexec]\n";
  for (const DosDrive& drive : drives) {
    config += "mount " + std::string(1, drive.letter) + " \"" + drive.folder.string() + "\"\n";
  }
  config += std::string(1, current) + ":\n";
  config += "call " + std::string(batch) + "\n";
  config += "exit\n";
  return config;
}

}  // namespace

DosboxSession::DosboxSession(const std::string& dosbox, const std::vector<DosDrive>& drives,
                             char current, std::string_view batch) {
  write_file(work_ / "dosbox.conf", dosbox_config(drives, current, batch));
  program_ = start_program(dosbox, {"-conf", (work_ / "dosbox.conf").string()}, work_.path(), work_);
}

DosboxSession::~DosboxSession() {
  if (!ended_) finish_within(std::chrono::seconds(0));
}

bool DosboxSession::finish_within(std::chrono::seconds limit) {
  if (ended_) return result_.exit_status == 0;
  const bool finished = eventually([this] { return !still_running(program_); }, limit);
  if (!finished) ::kill(program_.pid, SIGKILL);
  result_ = wait_program(program_);
  ended_ = true;
  return finished && result_.exit_status == 0;
}

bool DosboxSession::holds_open(const std::filesystem::path& file) const {
  const std::string wanted = fs::absolute(file).lexically_normal().string();
  std::error_code error;
  for (const fs::directory_entry& fd :
       fs::directory_iterator("/proc/" + std::to_string(program_.pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    // A file removed while open shows as its old path with " (deleted)" after it.
    if (!error && (target == wanted || target == wanted + " (deleted)")) return true;
  }
  return false;
}

std::string DosboxSession::output() const {
  return read_text(program_.out_path) + read_text(program_.err_path);
}

RepeatedRuns::RepeatedRuns(std::function<ProgramResult()> run, std::chrono::milliseconds pause)
    : thread_([this, run = std::move(run), pause] {
        while (!stopping_) {
          const ProgramResult result = run();
          if (result.exit_status != 0 || !result.out.empty() || !result.err.empty()) {
            const std::lock_guard lock(mutex_);
            // A fault usually repeats in every later run; the first few tell it.
            if (problems_.size() < kProblemsKept) {
              problems_.push_back("run " + std::to_string(completed_ + 1) + ": exit " +
                                  std::to_string(result.exit_status) + ": " + result.out + result.err);
            }
          }
          ++completed_;
          std::this_thread::sleep_for(pause);
        }
      }) {}

std::vector<std::string> RepeatedRuns::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  return problems_;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace veldrix::testing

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

Bytes exit_program(std::uint8_t status) {
  return {0xB4, 0x4C, 0xB0, status,  // mov ah,4Ch; mov al,status
          0xCD, 0x21};               // int 21h
}

Bytes memory_filler_program(std::uint16_t free_paragraphs) {
  // A .COM owns every paragraph from its PSP to the one its PSP names at offset 2; one
  // more than those left free goes to the free block's own header.
  const std::uint16_t left = free_paragraphs + 1;
  return {
      0x8B, 0x1E, 0x02, 0x00,  // mov bx,[2]     the first paragraph past its memory
      0x8C, 0xC8,              // mov ax,cs      its PSP
      0x29, 0xC3,              // sub bx,ax      the paragraphs it owns
      0x81, 0xEB, static_cast<std::uint8_t>(left & 0xFF), static_cast<std::uint8_t>(left >> 8),
                               // sub bx,left    those it keeps
      0x89, 0xDA,              // mov dx,bx
      0xB8, 0x00, 0x31,        // mov ax,3100h   stay resident with DX paragraphs
      0xCD, 0x21,              // int 21h
  };
}

Bytes ctrl_c_at_first_open_program() {
  // Loaded at 100h: a jump past the data and the int 21h handler to the installing code.
  return {
      0xEB, 0x33,              // 100: jmp install
      0x00,                    // 102: done          once the Ctrl-C was given
      0x00, 0x00, 0x00, 0x00,  // 103: old21         the int 21h it chains to
      0x00, 0x00,              // 107: shell23       int 23h's segment at install
      0x80, 0xFC, 0x3D,        // 109: cmp ah,3Dh    an open?
      0x75, 0x22,              //      jne chain
      0x2E, 0x80, 0x3E, 0x02, 0x01, 0x00,  // cmp byte [cs:done],0
      0x75, 0x1A,              //      jne chain
      0x1E,                    //      push ds
      0x50,                    //      push ax
      0x31, 0xC0,              //      xor ax,ax
      0x8E, 0xD8,              //      mov ds,ax
      0xA1, 0x8E, 0x00,        //      mov ax,[8Eh]  int 23h's segment now
      0x2E, 0x3B, 0x06, 0x07, 0x01,  // cmp ax,[cs:shell23]
      0x58,                    //      pop ax
      0x1F,                    //      pop ds
      0x74, 0x08,              //      je chain      nobody took Ctrl-C over yet
      0x2E, 0xC6, 0x06, 0x02, 0x01, 0x01,  // mov byte [cs:done],1
      0xCD, 0x23,              //      int 23h       Ctrl-C
      0x2E, 0xFF, 0x2E, 0x03, 0x01,  // chain: jmp far [cs:old21]
      0xB8, 0x23, 0x35,        // install: mov ax,3523h
      0xCD, 0x21,              //      int 21h       int 23h's vector in ES:BX
      0x8C, 0x06, 0x07, 0x01,  //      mov [shell23],es
      0xB8, 0x21, 0x35,        //      mov ax,3521h
      0xCD, 0x21,              //      int 21h
      0x89, 0x1E, 0x03, 0x01,  //      mov [old21],bx
      0x8C, 0x06, 0x05, 0x01,  //      mov [old21+2],es
      0xBA, 0x09, 0x01,        //      mov dx,109h
      0xB8, 0x21, 0x25,        //      mov ax,2521h  the handler in place
      0xCD, 0x21,              //      int 21h
      0xBA, 0x14, 0x00,        //      mov dx,14h    paragraphs to keep
      0xB8, 0x00, 0x31,        //      mov ax,3100h  stay resident
      0xCD, 0x21,              //      int 21h
  };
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

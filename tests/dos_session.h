// A real DOS session for the end-to-end tests: DOSBox started headless on folders of a
// test, running one batch file and exiting; tiny DOS programs built byte by byte; and a
// host program run again and again meanwhile, as cron would run it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace veldrix::testing {

// The dosbox program on PATH, none when it is not installed; and this process's
// environment set so that every DOSBox it starts opens no window and no sound device
// (SDL's dummy drivers). Call it before any thread of the test starts programs.
std::optional<std::string> headless_dosbox();

// Lines as a DOS text file holds them, each ended by CR LF.
std::string dos_text(const std::vector<std::string>& lines);

// ---- DOS programs ----------------------------------------------------------------------

// NAP.COM: waits `ticks` ticks of the PC's timer (18.2 a second) and exits; the pause
// that DOSBox's shell lacks.
Bytes nap_program(std::uint16_t ticks);

// A program that creates `name`, writes `first` to it, waits `ticks` ticks with the file
// open, writes `rest` and closes it: a door that holds its message file open while it
// writes.
Bytes held_write_program(std::string_view name, std::string_view first, std::string_view rest,
                         std::uint16_t ticks);

// A program that exits with `status`: an ERRORLEVEL set before the next program runs.
Bytes exit_program(std::uint8_t status);

// A program that stays resident, leaving `free_paragraphs` paragraphs (16 bytes each)
// free after itself: less memory for the programs after it, as other resident programs
// leave a board's machine.
Bytes memory_filler_program(std::uint16_t free_paragraphs);

// A program that stays resident and, at the first file open (int 21h 3Dh) made after a
// later program took over Ctrl-C (int 23h), calls that program's Ctrl-C handler, as DOS
// does when Ctrl-C is pressed during a call: a keypress that DOSBox, run headless,
// cannot be given, at a moment a test can name.
Bytes ctrl_c_at_first_open_program();

// ---- DOSBox --------------------------------------------------------------------------

struct DosDrive {
  char letter;
  std::filesystem::path folder;
};

// `dosbox` (from headless_dosbox) with `drives` mounted, running `batch` (a file in
// drive `current`, which is made the current drive) and exiting at its end. Ending
// the object kills a DOSBox still running.
class DosboxSession {
 public:
  DosboxSession(const std::string& dosbox, const std::vector<DosDrive>& drives, char current,
                std::string_view batch);
  ~DosboxSession();
  DosboxSession(const DosboxSession&) = delete;
  DosboxSession& operator=(const DosboxSession&) = delete;

  bool running() const { return !ended_ && still_running(program_); }
  // Whether DOSBox has `file` open now (also when it was removed meanwhile).
  bool holds_open(const std::filesystem::path& file) const;
  // Waits for DOSBox to exit; past `limit` it is killed and false returned.
  bool finish_within(std::chrono::seconds limit);
  // What DOSBox printed, for a failure's message.
  std::string output() const;

 private:
  TempDir work_;
  RunningProgram program_;
  bool ended_ = false;
  ProgramResult result_;
};

// ---- The host side -------------------------------------------------------------------

// Calls `run` again and again on a thread of its own, `pause` apart, until stopped, as
// cron (or a sysop's shell loop) starts veldrix: each run must exit 0 and print nothing.
class RepeatedRuns {
 public:
  RepeatedRuns(std::function<ProgramResult()> run, std::chrono::milliseconds pause);
  ~RepeatedRuns() { stop(); }
  RepeatedRuns(const RepeatedRuns&) = delete;
  RepeatedRuns& operator=(const RepeatedRuns&) = delete;

  int completed() const { return completed_; }
  // Ends the loop after the run in progress; the first few runs that did not exit 0
  // silently, each with its status and what it printed.
  std::vector<std::string> stop();

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int> completed_{0};
  std::mutex mutex_;
  std::vector<std::string> problems_;
  std::thread thread_;
};

// Whether `condition` holds, or comes to hold within `limit` (looked at every 20 ms).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace veldrix::testing

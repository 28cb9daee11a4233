// The DOS program's tests' common ground: a DOSBox run of a program on a board, with its
// ERRORLEVEL, standard output and standard error brought back; what a run leaves on the
// board, and where two such outcomes differ; the queues the tests post.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "dos_session.h"
#include "test_support.h"

namespace veldrix::testing {

constexpr std::chrono::seconds kDosRunLimit{90};

struct Ending {
  int exit_status = -1;
  std::string out;
  std::string err;  // only when asked for
};

// A batch file that runs the lines `before`, then `line` with its output in
// C:\STDOUT.TXT, and leaves its ERRORLEVEL in C:\LEVEL.TXT (DOS's IF ERRORLEVEL n holds
// for n and above).
std::string errorlevel_batch(const std::string& line, const std::vector<std::string>& before = {});

// The base's files by name, the headers' date stamps cleared (the two runs read two
// clocks, maybe a minute apart); and the door's queue.
std::map<std::string, Bytes> outcome_files(const std::filesystem::path& messages,
                                           const std::filesystem::path& door);
std::map<std::string, Bytes> outcome_files(const BoardOnDisk& board);

// Where two outcomes differ, a line per file, as short as a failure can say it.
std::vector<std::string> differences(const std::map<std::string, Bytes>& dos,
                                     const std::map<std::string, Bytes>& linux);

Message note(const std::string& subject, const std::string& text = "A short note.\n");
std::string long_text();

// "Report 1" to "Report n", each with a text that fills its ten blocks, queued on each board.
void queue_reports(int count, const std::vector<const TinyBoard*>& boards);

// How a base's subjects stand against "Report 1" to "Report n": each once, in order.
struct Tally {
  int lost = 0;
  int doubled = 0;
  bool in_order = true;
};
Tally tally_reports(const std::vector<std::string>& subjects, int count);

class DosProgramTest {
 protected:
  // False, with the reason in `skip`, where the DOS program cannot run here.
  bool can_run(std::string& skip);

  // VELDRIX.EXE and VXBASE.EXE, which it starts, into `folder`; `base_steps` in place of
  // the second when given.
  void copy_programs(const std::filesystem::path& folder, const char* base_steps = "VXBASE.EXE") const;

  // Both runs' endings alike.
  void expect_alike(const BoardOnDisk& on_linux, const BoardOnDisk& on_dos) const;

  // VELDRIX.EXE with `arguments` under DOSBox on the board, its standard error in
  // C:\STDERR.TXT with `standard_error` (through ERRTO.EXE: DOS redirects standard
  // output alone), not waited for.
  std::unique_ptr<DosboxSession> start_dos(const BoardOnDisk& board, const std::string& arguments = {},
                                           bool standard_error = false) const;

  Ending run_dos(const BoardOnDisk& board, const std::string& arguments = {},
                 bool standard_error = false) const;

  std::filesystem::path build_;
  std::string dosbox_;
  std::string program_ = "VELDRIX.EXE";  // the program run_dos() runs from C:
  std::vector<std::string> before_;     // lines that its batch file runs first
};

class DosExample : public ::testing::Test, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
  // The example board and door of the packages, as the DOS ZIP holds them.
  static void copy_example(const BoardOnDisk& board);
};

}  // namespace veldrix::testing

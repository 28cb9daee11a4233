// The DOS program as a DOS sysop meets it: the log, VXCHECK.EXE against veldrix-base
// check, the memory it needs, Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "dos_session.h"
#include "msgbase/records.h"
#include "test_support.h"

#include "dos_program_fixture.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// ---- What a DOS sysop meets: the log, VXCHECK.EXE, the memory, Ctrl-C ------------------

// The Linux program's `text` with the board's files named as DOS names them: the host
// folder of drive C: as C:, backslashes for slashes.
std::string on_dos_drive(std::string text, const BoardOnDisk& board) {
  const std::string c = (board.root() / "c").string();
  for (std::size_t at; (at = text.find(c)) != std::string::npos;) text.replace(at, c.size(), "C:");
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

class DosSysop : public ::testing::Test, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
  // `program` put in C: as `name`.
  static void put_program(const BoardOnDisk& board, const char* name, const Bytes& program) {
    write_file(board.root() / "c" / name, program);
  }
};

// COMMAND.COM redirects no standard error: --log keeps a failure's reason, in DOS text,
// each line ended by CR LF, one line per run.
TEST_F(DosSysop, TheLogKeepsAFailuresReasonInDosText) {
  TinyBoard board;
  const fs::path node = board.host_folder() / "SFNODE.DAT";
  const Bytes node_file = read_file(node);
  fs::remove(node);
  board.queue(1, note("Posted once the host's file is back"));
  const ProgramResult on_linux = board.veldrix();
  ASSERT_NE(on_linux.exit_status, 0);
  const Ending refused = run_dos(board, "--log=C:\\VELDRIX.LOG");
  EXPECT_EQ(refused.exit_status, on_linux.exit_status);
  write_file(node, node_file);
  EXPECT_EQ(run_dos(board, "--log=C:\\VELDRIX.LOG").exit_status, 0);

  const std::string log = read_text(board.root() / "c" / "VELDRIX.LOG");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 2U) << log;
  EXPECT_TRUE(log.ends_with("\r\n")) << log;
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with("\r")) << line;
  // The reason as the Linux program says it on standard error.
  const std::string reason = on_dos_drive(on_linux.err.substr(on_linux.err.find(": ") + 2), board);
  EXPECT_NE(lines[0].find("D:\\: " + reason.substr(0, reason.find('\n'))), std::string::npos)
      << lines[0] << "\n" << on_linux.err;
  EXPECT_NE(lines[1].find("D:\\: posted 1 message, number 1, into conference 5"), std::string::npos) << lines[1];
}

// VXCHECK.EXE says what veldrix-base check says of the same base, word for word, with
// its exit status.
TEST_F(DosSysop, VxcheckGivesTheVerdictOfVeldrixBaseCheck) {
  struct CheckCase {
    const char* name;
    std::function<void(TinyBoard&)> prepare;
    int status;
  };
  const auto posted = [](TinyBoard& board) {
    board.queue(1, note("First"));
    board.queue(2, note("Second", long_text()));
    ASSERT_EQ(board.veldrix().exit_status, 0);
  };
  const std::vector<CheckCase> checks{
      {"a sound base", posted, 0},
      {"headers without their index records",
       [&](TinyBoard& board) {
         posted(board);
         fs::resize_file(board.base_file("IDX"), 16);
       },
       1},
      {"a torn index record",
       [&](TinyBoard& board) {
         posted(board);
         fs::resize_file(board.base_file("IDX"), 24);
       },
       1},
      {"a block's length byte past its room",
       [&](TinyBoard& board) {
         posted(board);
         Bytes dat = read_file(board.base_file("DAT"));
         dat[kBlockSize] = 200;
         write_file(board.base_file("DAT"), dat);
       },
       1},
      {"no base", [](TinyBoard&) {}, 2},
  };
  program_ = "VXCHECK.EXE";
  for (const CheckCase& check : checks) {
    SCOPED_TRACE(check.name);
    TinyBoard board;
    check.prepare(board);
    fs::create_directories(board.root() / "c");
    fs::copy_file(build_ / "VXCHECK.EXE", board.root() / "c" / "VXCHECK.EXE");
    const ProgramResult on_linux = board.base({"check", "5"});
    const Ending on_dos = run_dos(board, "5", /*standard_error=*/true);
    EXPECT_EQ(on_linux.exit_status, check.status) << on_linux.out << on_linux.err;
    EXPECT_EQ(on_dos.exit_status, check.status) << on_dos.out << on_dos.err;
    EXPECT_EQ(on_dos.out, on_dos_drive(on_linux.out, board));
    ASSERT_TRUE(on_linux.err.starts_with("veldrix-base: ") || on_linux.err.empty()) << on_linux.err;
    EXPECT_EQ(on_dos.err, on_linux.err.empty() ? "" : "vxcheck: " + on_dos_drive(on_linux.err.substr(14), board));
  }
}

// The memory the DOS programs need, in free conventional memory as MEM shows it.
// README.TXT states kPostsWith, which a full queue posts with: this release needs some
// 7 KB less, room for VELDRIX.EXE and VXBASE.EXE to grow to their code limit, so that
// the figure holds for later releases. Well below it VELDRIX.EXE cannot start
// VXBASE.EXE and fails cleanly, ERRORLEVEL 1 and its reason in the log, posting
// nothing; below about 120 KB DOS cannot load VELDRIX.EXE at all, and the ERRORLEVEL
// stays as the program before it left it.
TEST_F(DosSysop, TheMemoryItNeedsIsTheOneReadmeTxtStates) {
  constexpr int kPostsWith = 250;
  constexpr int kFailsCleanlyWith = 130;
  constexpr int kCannotLoadWith = 112;
  struct MemoryCase {
    int free_kib;  // as MEM shows it
    int queued;
    int level;
    const char* logged;  // nullptr: no line
  };
  const std::vector<MemoryCase> memory{
      {kPostsWith, 998, 0, "posted 998 messages, numbers 1 to 998, into conference 5"},
      {kPostsWith, 1, 0, "posted 1 message, number 1, into conference 5"},
      {kFailsCleanlyWith, 1, 1, "cannot start C:\\VXBASE.EXE: Cannot allocate memory"},
      {kCannotLoadWith, 1, 7, nullptr},
  };
  for (const MemoryCase& with : memory) {
    SCOPED_TRACE(std::to_string(with.free_kib) + " KB free");
    TinyBoard board(/*delete_after_posting=*/true);
    queue_reports(with.queued, {&board});
    fs::create_directories(board.root() / "c");
    // MEM counts 2 KB fewer than the filler leaves: its own environment and MCB.
    put_program(board, "FILL.COM", memory_filler_program(static_cast<std::uint16_t>((with.free_kib + 2) * 64)));
    put_program(board, "EXIT7.COM", exit_program(7));
    before_ = {"C:\\FILL.COM", "MEM >C:\\MEM.TXT", "C:\\EXIT7.COM"};
    const Ending run = run_dos(board, "--log=C:\\VELDRIX.LOG");
    const std::string mem = read_text(board.root() / "c" / "MEM.TXT");
    ASSERT_NE(mem.find(" " + std::to_string(with.free_kib) + " Kb free conventional memory"), std::string::npos)
        << mem;
    EXPECT_EQ(run.exit_status, with.level);
    const fs::path log = board.root() / "c" / "VELDRIX.LOG";
    if (with.logged == nullptr) {
      EXPECT_FALSE(fs::exists(log));
    } else {
      EXPECT_NE(read_text(log).find(with.logged), std::string::npos) << read_text(log);
    }
    const std::size_t posted = with.level == 0 ? static_cast<std::size_t>(with.queued) : 0;
    EXPECT_EQ(board.posted_subjects().size(), posted);
    EXPECT_EQ(board.door_holds("SDMSG.1"), posted == 0);
  }
}

// Ctrl-C while the run starts ends it with ERRORLEVEL 130, nothing posted, the queue kept.
TEST_F(DosSysop, CtrlCStopsTheRunWithErrorlevel130) {
  TinyBoard board;
  board.queue(1, note("Kept for the next run"));
  fs::create_directories(board.root() / "c");
  put_program(board, "CTRLC.COM", ctrl_c_at_first_open_program());
  before_ = {"C:\\CTRLC.COM"};
  EXPECT_EQ(run_dos(board, "--log=C:\\VELDRIX.LOG").exit_status, 130);
  EXPECT_FALSE(fs::exists(board.messages() / "SFMSG05.PTR"));
  EXPECT_TRUE(board.door_holds("SDMSG.1"));
  EXPECT_NE(read_text(board.root() / "c" / "VELDRIX.LOG").find("D:\\: stopped by signal 2"), std::string::npos);
  // The next run, without it, posts the queue.
  before_.clear();
  EXPECT_EQ(run_dos(board).exit_status, 0);
  EXPECT_EQ(board.posted_subjects(), std::vector<std::string>{"Kept for the next run"});
}


}  // namespace
}  // namespace veldrix::testing

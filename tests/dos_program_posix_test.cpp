// The DOS program against the Linux one: each case's board is made twice, veldrix run
// on one and VELDRIX.EXE under a headless DOSBox on the other (the board's C: as C:,
// the door folder as D: and current), and the two must end alike: the same exit
// status, the same standard output, the same queue left in the door folder and the
// same message base, byte for byte but for the date stamps, which each run takes from
// its own clock. The DOS programs are built apart (cmake/i386-dos.cmake); .ci/dos names
// their build folder in VELDRIX_DOS_BUILD.
// The other files of these tests: dos_recovery_posix_test.cpp (the run ended dead at
// each of its operations), dos_host_posix_test.cpp (what DOSBox's host does under the
// program, and DOSBox killed) and dos_sysop_posix_test.cpp (what a DOS sysop meets).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "msgbase/plan.h"
#include "msgbase/records.h"
#include "test_support.h"

#include "dos_program_fixture.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

struct DosCase {
  const char* name;
  std::function<void(TinyBoard&)> prepare;
};

// ctest lists each case by this, skipped ones too, in place of the object's bytes.
void PrintTo(const DosCase& c, std::ostream* out) { *out << c.name; }

const std::vector<DosCase>& cases() {
  static const std::vector<DosCase> all{
      {"two messages into a new base, queue kept",
       [](TinyBoard& board) {
         board.queue(1, note("First"));
         board.queue(2, {"Sysop", "Second", "Two lines\nof text.\n"});
       }},
      {"delete on: the posted files are removed",
       [](TinyBoard& board) {
         write_settings(board.door(), {.from = "Mark Sysop", .code = "WALNUTS", .delete_option = "Y"});
         board.queue(1, note("Removed after posting"));
         board.queue(2, note("So is this one"));
       }},
      {"into a base that holds messages already",
       [](TinyBoard& board) {
         board.queue(1, note("Earlier"));
         ASSERT_EQ(board.veldrix().exit_status, 0);
         board.queue(1, note("Later"));
       }},
      {"a text past its blocks is cut, an empty one posted",
       [](TinyBoard& board) {
         board.queue(1, note("Long", long_text()));
         board.queue(2, note("Empty", ""));
       }},
      {"without the bonus code",
       [](TinyBoard& board) {
         write_settings(board.door(), {.from = "Mark Sysop", .code = "UNREGISTERED"});
         board.queue(1, note("No bonus block"));
       }},
      {"a gap ends the queue",
       [](TinyBoard& board) {
         board.queue(1, note("Posted"));
         board.queue(3, note("Waits behind the gap"));
       }},
      {"no settings file",
       [](TinyBoard& board) {
         fs::remove(board.door() / "VELDRIX.CFG");
         board.queue(1, note("Never posted"));
       }},
      {"no node file on the host",
       [](TinyBoard& board) {
         fs::remove(board.host_folder() / "SFNODE.DAT");
         board.queue(1, note("Never posted"));
       }},
      {"a conference the host does not have",
       [](TinyBoard& board) {
         write_settings(board.door(), {.from = "Mark Sysop", .conference = "9"});
         board.queue(1, note("Never posted"));
       }},
      {"a full base",
       [](TinyBoard& board) {
         board.queue(1, note("No room"));
         write_file(board.base_file("DAT"), Bytes((msgbase::kMaxFirstBlock + 1) * kBlockSize));
       }},
      {"a torn index record",
       [](TinyBoard& board) {
         board.queue(1, note("Earlier"));
         ASSERT_EQ(board.veldrix().exit_status, 0);
         board.queue(1, note("Never posted"));
         fs::resize_file(board.base_file("IDX"), 8);
       }},
      {"headers without their index records",
       [](TinyBoard& board) {
         board.queue(1, note("Earlier"));
         ASSERT_EQ(board.veldrix().exit_status, 0);
         board.queue(1, note("Never posted"));
         fs::resize_file(board.base_file("IDX"), 0);
       }},
  };
  return all;
}

class DosProgram : public ::testing::TestWithParam<DosCase>, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
};

TEST_P(DosProgram, EndsAsTheLinuxProgramDoes) {
  TinyBoard on_linux;
  TinyBoard on_dos;
  GetParam().prepare(on_linux);
  GetParam().prepare(on_dos);
  expect_alike(on_linux, on_dos);
}

TEST_F(DosExample, PostsTheExampleAsTheLinuxProgramDoes) {
  BoardOnDisk on_linux;
  BoardOnDisk on_dos;
  copy_example(on_linux);
  copy_example(on_dos);
  expect_alike(on_linux, on_dos);
  EXPECT_EQ(read_base(on_dos.messages(), 5).messages.size(), 3U);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosProgram, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<DosCase>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// What the DOS program leaves out it refuses by name, and its help says so.
TEST_F(DosExample, AsksForHelpAndRefusesWhatDosHasNoJobFor) {
  TinyBoard board;
  board.queue(1, note("Not posted by a refused run"));
  const Ending help = run_dos(board, "/?");
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Usage: VELDRIX"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("leaves out --watch and --flagged"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("VXBASE.EXE beside it"), std::string::npos) << help.out;
  for (const char* refused : {"--flagged", "--watch"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(run_dos(board, refused).exit_status, 2);
  }
  EXPECT_TRUE(board.door_holds("SDMSG.1"));
  EXPECT_FALSE(fs::exists(board.messages() / "SFMSG05.PTR"));
}

// A door's batch file may pass arguments, which the DOS program always ignored: it posts
// from the current folder, where the Linux program takes them for door folders.
TEST_F(DosExample, OtherArgumentsAreIgnoredAsTheyAlwaysWere) {
  TinyBoard board;
  board.queue(1, note("Posted all the same"));
  const Ending ended = run_dos(board, "NODE1 C:\\NOWHERE");
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 1U);
}

// The longest queue there is, which the DOS program's memory takes in parts, and
// SDMSG.999 beside it, which neither program takes.
TEST_F(DosExample, PostsAFullQueueAsTheLinuxProgramDoes) {
  TinyBoard on_linux(/*delete_after_posting=*/true);
  TinyBoard on_dos(/*delete_after_posting=*/true);
  for (int n = 1; n <= 999; ++n) {
    const Message message{"All", "Report " + std::to_string(n), long_text()};
    on_linux.queue(n, message);
    on_dos.queue(n, message);
  }
  const auto started = std::chrono::steady_clock::now();
  expect_alike(on_linux, on_dos);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  RecordProperty("linux_and_dos_ms", std::to_string(took.count()));
  std::printf("a full queue: both runs took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(read_base(on_dos.messages(), 5).messages.size(), 998U);
  EXPECT_FALSE(fs::exists(on_dos.door() / "VELDRIX.NXT"));
  EXPECT_TRUE(on_dos.door_holds("SDMSG.999"));
}

}  // namespace
}  // namespace veldrix::testing

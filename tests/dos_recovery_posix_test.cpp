// The DOS program ended dead at each operation of its commit (VXKILL.EXE as its
// VXBASE.EXE), then run again: each board must end as the one run whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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

// ---- Recovery: the run ended dead at each of its operations, then run again ----------

// One board per operation of the run, side by side under one folder mounted as C:, so
// that one DOSBox session does them all: board k holds its host files in C:\Kk\BBS and
// its door in C:\Kk\DOOR.
class KilledRuns {
 public:
  KilledRuns(const fs::path& drive, bool base_holds_messages)
      : drive_(drive), base_holds_messages_(base_holds_messages) {}

  fs::path folder(int k) const { return drive_ / ("K" + std::to_string(k)); }
  fs::path door(int k) const { return folder(k) / "DOOR"; }
  fs::path messages(int k) const { return folder(k) / "BBS" / "MSGS"; }

  // Board k, three messages queued, the delete option on; the base, when asked for,
  // holding the bytes of `earlier` (two messages posted before).
  void make(int k, const std::map<std::string, Bytes>& earlier) const {
    const std::string host = "C:\\K" + std::to_string(k) + "\\BBS";
    write_settings(door(k), {.from = "Mark Sysop", .code = "WALNUTS", .host = host, .delete_option = "Y"});
    write_node(folder(k) / "BBS", host + "\\MSGS");
    Bytes conferences;
    put_conference(conferences, 5, true, "GENERAL CHAT");
    write_file(folder(k) / "BBS" / "SFMCONF.DAT", conferences);
    fs::create_directories(messages(k));
    for (const auto& [name, bytes] : earlier) write_file(messages(k) / name, bytes);
    for (int n = 1; n <= 3; ++n) write_message(door(k), n, note("Message " + std::to_string(n)));
  }
  bool base_holds_messages() const { return base_holds_messages_; }

 private:
  fs::path drive_;
  bool base_holds_messages_;
};

class DosRecovery : public ::testing::TestWithParam<bool>, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }

  // A batch file that runs `lines` in C:\Kk\DOOR for each board k from `first` to `last`.
  static std::vector<std::string> in_each_board(
      int first, int last, const std::function<std::vector<std::string>(int)>& lines) {
    std::vector<std::string> batch{"@ECHO OFF"};
    for (int k = first; k <= last; ++k) {
      batch.push_back("CD \\K" + std::to_string(k) + "\\DOOR");
      for (std::string& line : lines(k)) batch.push_back(std::move(line));
    }
    return batch;
  }

  // C:\VELDRIX.EXE as shipped, C:\KILL\VELDRIX.EXE beside VXKILL.EXE as its VXBASE.EXE.
  void run_batch(const fs::path& drive, const std::vector<std::string>& batch) const {
    copy_programs(drive);
    copy_programs(drive / "KILL", "VXKILL.EXE");
    write_file(drive / "RUNTEST.BAT", dos_text(batch));
    DosboxSession session(dosbox_, {{'C', drive}}, 'C', "RUNTEST.BAT");
    ASSERT_TRUE(session.finish_within(kDosRunLimit * 4)) << session.output();
  }
};

TEST_P(DosRecovery, AfterACommitEndedDeadAtEachOperationTheNextRunPostsEachMessageOnce) {
  TempDir work;
  const fs::path drive = work.path() / "c";
  const KilledRuns runs(drive, GetParam());
  // The base before: two messages posted by the Linux program on board 0.
  std::map<std::string, Bytes> earlier;
  runs.make(0, {});
  if (runs.base_holds_messages()) {
    for (int n = 1; n <= 2; ++n) write_message(runs.door(0), n, note("Earlier " + std::to_string(n)));
    fs::remove(runs.door(0) / "SDMSG.3");
    ASSERT_EQ(run_program(VELDRIX_BINARY, {}, runs.door(0), {{"VELDRIX_DRIVE_C", drive.string()}}).exit_status, 0);
    for (const char* extension : {"PTR", "IDX", "DAT"}) {
      const std::string name = "SFMSG05." + std::string(extension);
      earlier[name] = read_file(runs.messages(0) / name);
    }
  }
  // Board 1 runs whole, counting its commit's operations: the outcome every other must reach.
  runs.make(1, earlier);
  run_batch(drive, in_each_board(1, 1, [](int) {
              return std::vector<std::string>{"ECHO C 0 >C:\\KILLAT.TXT", "C:\\KILL\\VELDRIX.EXE"};
            }));
  const int operations = std::stoi(read_text(drive / "OPS.TXT"));
  ASSERT_GT(operations, 10);
  const std::map<std::string, Bytes> whole = outcome_files(runs.messages(1), runs.door(1));
  ASSERT_EQ(read_base(runs.messages(1), 5).messages.size(), earlier.empty() ? 3U : 5U);

  for (int k = 2; k <= operations + 1; ++k) runs.make(k, earlier);
  run_batch(drive, in_each_board(2, operations + 1, [](int k) {
              // The commit ended dead before its operation k - 1, then a plain run.
              return std::vector<std::string>{
                  "ECHO C " + std::to_string(k - 1) + " >C:\\KILLAT.TXT", "C:\\KILL\\VELDRIX.EXE",
                  "C:\\VELDRIX.EXE",
                  "IF ERRORLEVEL 1 ECHO failed>C:\\K" + std::to_string(k) + "\\FAILED.TXT"};
            }));
  for (int k = 2; k <= operations + 1; ++k) {
    SCOPED_TRACE("ended dead before operation " + std::to_string(k - 1));
    // DOSBox makes a line's file whether its IF holds or not: only "failed" tells.
    const fs::path failed = runs.folder(k) / "FAILED.TXT";
    EXPECT_FALSE(fs::exists(failed) && read_text(failed).starts_with("failed"));
    EXPECT_EQ(differences(outcome_files(runs.messages(k), runs.door(k)), whole), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, DosRecovery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "IntoABaseWithMessages" : "IntoAnEmptyBase";
                         });


}  // namespace
}  // namespace veldrix::testing

// The DOS program against the Linux one: each case's board is made twice, veldrix run
// on one and VELDRIX.EXE under a headless DOSBox on the other (the board's C: as C:,
// the door folder as D: and current), and the two must end alike: the same exit
// status, the same standard output, the same queue left in the door folder and the
// same message base, byte for byte but for the date stamps, which each run takes from
// its own clock. The DOS programs are built apart (cmake/i386-dos.cmake); .ci/dos names
// their build folder in VELDRIX_DOS_BUILD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "dos_session.h"
#include "msgbase/plan.h"
#include "msgbase/records.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kDosRunLimit{90};

struct Ending {
  int exit_status = -1;
  std::string out;
};

// A batch file that runs `line` with its output in C:\STDOUT.TXT and leaves its
// ERRORLEVEL in C:\LEVEL.TXT (DOS's IF ERRORLEVEL n holds for n and above).
std::string errorlevel_batch(const std::string& line) {
  std::vector<std::string> batch{"@ECHO OFF", line + " >C:\\STDOUT.TXT"};
  batch.push_back("IF ERRORLEVEL 255 SET LEVEL=255");
  for (int level = 254; level >= 0; --level) {
    batch.push_back("IF ERRORLEVEL " + std::to_string(level) + " IF NOT ERRORLEVEL " +
                    std::to_string(level + 1) + " SET LEVEL=" + std::to_string(level));
  }
  batch.push_back("ECHO %LEVEL%>C:\\LEVEL.TXT");
  return dos_text(batch);
}

// The base's files by name, the headers' date stamps cleared (the two runs read two
// clocks, maybe a minute apart); and the door's queue.
std::map<std::string, Bytes> outcome_files(const fs::path& messages, const fs::path& door) {
  std::map<std::string, Bytes> files;
  for (const char* extension : {"PTR", "IDX", "DAT"}) {
    const fs::path path = messages / ("SFMSG05." + std::string(extension));
    if (!fs::exists(path)) continue;
    Bytes bytes = read_file(path);
    files[path.filename().string()] =
        std::string_view(extension) == "PTR" ? without_stamps(std::move(bytes)) : bytes;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(door)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("SDMSG.")) files["door/" + name] = read_file(entry.path());
  }
  return files;
}
std::map<std::string, Bytes> outcome_files(const BoardOnDisk& board) {
  return outcome_files(board.messages(), board.door());
}

// Where two outcomes differ, a line per file, as short as a failure can say it.
std::vector<std::string> differences(const std::map<std::string, Bytes>& dos,
                                     const std::map<std::string, Bytes>& linux) {
  std::vector<std::string> lines;
  std::map<std::string, std::pair<const Bytes*, const Bytes*>> both;
  for (const auto& [name, bytes] : dos) both[name].first = &bytes;
  for (const auto& [name, bytes] : linux) both[name].second = &bytes;
  for (const auto& [name, pair] : both) {
    const auto [on_dos, on_linux] = pair;
    if (on_dos == nullptr || on_linux == nullptr) {
      lines.push_back(name + (on_dos ? " left only by the DOS program" : " left only on Linux"));
    } else if (*on_dos != *on_linux) {
      const auto first = std::mismatch(on_dos->begin(), on_dos->end(), on_linux->begin(), on_linux->end());
      lines.push_back(name + ": " + std::to_string(on_dos->size()) + " bytes on DOS, " +
                      std::to_string(on_linux->size()) + " on Linux, first differing at " +
                      std::to_string(first.first - on_dos->begin()));
    }
  }
  return lines;
}

struct DosCase {
  const char* name;
  std::function<void(TinyBoard&)> prepare;
};

Message note(const std::string& subject, const std::string& text = "A short note.\n") {
  return {"All", subject, text};
}

std::string long_text() {
  std::string text;
  for (int line = 1; line <= 60; ++line) {
    text += "Line " + std::to_string(line) + " of a report that runs past the ten text blocks.\n";
  }
  return text;
}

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

class DosProgramTest {
 protected:
  // False, with the reason in `skip`, where the DOS program cannot run here.
  bool can_run(std::string& skip) {
    const char* build = std::getenv("VELDRIX_DOS_BUILD");
    if (build == nullptr || !fs::exists(fs::path(build) / "VELDRIX.EXE")) {
      skip = "VELDRIX_DOS_BUILD names no build of the DOS programs (.ci/dos builds them and sets it)";
      return false;
    }
    const std::optional<std::string> found = headless_dosbox();
    if (!found) {
      skip = "dosbox is not installed (apt-get install dosbox)";
      return false;
    }
    build_ = build;
    dosbox_ = *found;
    return true;
  }

  // VELDRIX.EXE and VXBASE.EXE, which it starts, into `folder`; `base_steps` in place of
  // the second when given.
  void copy_programs(const fs::path& folder, const char* base_steps = "VXBASE.EXE") const {
    fs::create_directories(folder);
    fs::copy_file(build_ / "VELDRIX.EXE", folder / "VELDRIX.EXE", fs::copy_options::overwrite_existing);
    fs::copy_file(build_ / base_steps, folder / "VXBASE.EXE", fs::copy_options::overwrite_existing);
  }

  // Both runs' endings alike.
  void expect_alike(const BoardOnDisk& on_linux, const BoardOnDisk& on_dos) const {
    const ProgramResult linux_run = on_linux.run_in_door(VELDRIX_BINARY, {});
    const Ending dos_run = run_dos(on_dos);
    EXPECT_EQ(dos_run.exit_status, linux_run.exit_status) << linux_run.err;
    EXPECT_EQ(dos_run.out, linux_run.out);
    EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
  }

  Ending run_dos(const BoardOnDisk& board, const std::string& arguments = {}) const {
    const fs::path c = board.root() / "c";
    copy_programs(c);
    write_file(board.door() / "RUNTEST.BAT",
               errorlevel_batch("C:\\VELDRIX.EXE" + (arguments.empty() ? "" : " " + arguments)));
    DosboxSession session(dosbox_, {{'C', c}, {'D', board.door()}}, 'D', "RUNTEST.BAT");
    EXPECT_TRUE(session.finish_within(kDosRunLimit)) << session.output();
    fs::remove(board.door() / "RUNTEST.BAT");
    Ending ending;
    if (fs::exists(c / "LEVEL.TXT")) ending.exit_status = std::stoi(read_text(c / "LEVEL.TXT"));
    if (fs::exists(c / "STDOUT.TXT")) ending.out = read_text(c / "STDOUT.TXT");
    return ending;
  }

  fs::path build_;
  std::string dosbox_;
};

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

class DosExample : public ::testing::Test, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
  // The example board and door of the packages, as the DOS ZIP holds them.
  static void copy_example(const BoardOnDisk& board) {
    const fs::path examples = VELDRIX_EXAMPLES;
    fs::copy(examples / "board" / "c", board.root() / "c", fs::copy_options::recursive);
    fs::copy(examples / "door", board.door(), fs::copy_options::recursive);
  }
};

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

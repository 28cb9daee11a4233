// The DOS program against the Linux one: each case's board is made twice, veldrix run
// on one and VELDRIX.EXE under a headless DOSBox on the other (the board's C: as C:,
// the door folder as D: and current), and the two must end alike: the same exit
// status, the same standard output, the same queue left in the door folder and the
// same message base, byte for byte but for the date stamps, which each run takes from
// its own clock. The DOS programs are built apart (cmake/i386-dos.cmake); .ci/dos names
// their build folder in VELDRIX_DOS_BUILD.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
  std::string err;  // only when asked for
};

// A batch file that runs the lines `before`, then `line` with its output in
// C:\STDOUT.TXT, and leaves its ERRORLEVEL in C:\LEVEL.TXT (DOS's IF ERRORLEVEL n holds
// for n and above).
std::string errorlevel_batch(const std::string& line, const std::vector<std::string>& before = {}) {
  std::vector<std::string> batch{"@ECHO OFF"};
  batch.insert(batch.end(), before.begin(), before.end());
  batch.push_back(line + " >C:\\STDOUT.TXT");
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

// ctest lists each case by this, skipped ones too, in place of the object's bytes.
void PrintTo(const DosCase& c, std::ostream* out) { *out << c.name; }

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
    if (build == nullptr || *build == '\0') {
      skip = "needs VELDRIX_DOS_BUILD naming a build of the DOS programs (the folder of "
             "VELDRIX.EXE and VXBASE.EXE): .ci/dos builds them and runs these tests straight "
             "from veldrix_tests with it set";
      return false;
    }
    if (!fs::exists(fs::path(build) / "VELDRIX.EXE")) {
      skip = std::string("needs VELDRIX_DOS_BUILD to name a build of the DOS programs: ") + build +
             " holds no VELDRIX.EXE (.ci/dos builds them)";
      return false;
    }
    const std::optional<std::string> found = headless_dosbox();
    if (!found) {
      skip = "needs dosbox on PATH (apt-get install dosbox)";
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

  // VELDRIX.EXE with `arguments` under DOSBox on the board, its standard error in
  // C:\STDERR.TXT with `standard_error` (through ERRTO.EXE: DOS redirects standard
  // output alone), not waited for.
  std::unique_ptr<DosboxSession> start_dos(const BoardOnDisk& board, const std::string& arguments = {},
                                           bool standard_error = false) const {
    const fs::path c = board.root() / "c";
    copy_programs(c);
    std::string line = "C:\\" + program_ + (arguments.empty() ? "" : " " + arguments);
    if (standard_error) {
      fs::copy_file(build_ / "ERRTO.EXE", c / "ERRTO.EXE", fs::copy_options::overwrite_existing);
      line = "C:\\ERRTO.EXE C:\\STDERR.TXT " + line;
    }
    for (const char* left : {"LEVEL.TXT", "STDOUT.TXT", "STDERR.TXT"}) fs::remove(c / left);
    write_file(board.door() / "RUNTEST.BAT", errorlevel_batch(line, before_));
    return std::make_unique<DosboxSession>(dosbox_, std::vector<DosDrive>{{'C', c}, {'D', board.door()}},
                                           'D', "RUNTEST.BAT");
  }

  Ending run_dos(const BoardOnDisk& board, const std::string& arguments = {},
                 bool standard_error = false) const {
    const std::unique_ptr<DosboxSession> session = start_dos(board, arguments, standard_error);
    EXPECT_TRUE(session->finish_within(kDosRunLimit)) << session->output();
    fs::remove(board.door() / "RUNTEST.BAT");
    const fs::path c = board.root() / "c";
    Ending ending;
    if (fs::exists(c / "LEVEL.TXT")) ending.exit_status = std::stoi(read_text(c / "LEVEL.TXT"));
    if (fs::exists(c / "STDOUT.TXT")) ending.out = read_text(c / "STDOUT.TXT");
    if (fs::exists(c / "STDERR.TXT")) ending.err = read_text(c / "STDERR.TXT");
    return ending;
  }

  fs::path build_;
  std::string dosbox_;
  std::string program_ = "VELDRIX.EXE";  // the program run_dos() runs from C:
  std::vector<std::string> before_;     // lines that its batch file runs first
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

// ---- What DOSBox's host does under the program ---------------------------------------

// DOSBox hands a DOS write to the host's C library, which puts it in the file only at
// the handle's next seek or close: after a sync the bytes must be on the host, or
// DOSBox killed a moment later loses what the run took for written.
TEST_F(DosExample, ASyncPutsTheBytesOnTheHostWhileTheProgramRuns) {
  TempDir work;
  const fs::path c = work.path() / "c";
  fs::create_directories(c);
  fs::copy_file(build_ / "SYNCCHK.EXE", c / "SYNCCHK.EXE");
  write_file(c / "RUNTEST.BAT", dos_text({"@ECHO OFF", "C:\\SYNCCHK.EXE"}));
  DosboxSession session(dosbox_, {{'C', c}}, 'C', "RUNTEST.BAT");
  const fs::path ready = c / "READY.TXT";
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) && fs::file_size(ready) > 0; }, kDosRunLimit))
      << session.output();
  EXPECT_EQ(read_text(ready), "synced");
  ASSERT_TRUE(session.running()) << "SYNCCHK.EXE ended before its files were looked at";
  EXPECT_EQ(read_text(c / "SYNCED.DAT"), "blocks of the run, a tail");
  EXPECT_EQ(read_text(c / "SYNCED.JNL"), "record: COMMITS");
}

// A file system of its own at a folder, as small as asked (tmpfs), for as long as the
// object lives; root alone mounts one.
class SmallDisk {
 public:
  SmallDisk(const fs::path& folder, std::size_t kib) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size_option(kib).c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  // Room for `kib` in all, as a sysop frees space.
  bool grow(std::size_t kib) const {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, size_option(kib).c_str()) == 0;
  }

 private:
  static std::string size_option(std::size_t kib) { return "size=" + std::to_string(kib) + "k"; }

  fs::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

// A file that no one can remove or change while the object lives, root included: the
// immutable flag, which root alone sets.
class KeptFile {
 public:
  explicit KeptFile(const fs::path& file) : file_(file) { kept_ = set_immutable(true); }
  ~KeptFile() { let_go(); }
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  bool kept() const { return kept_; }
  int error() const { return error_; }
  void let_go() {
    if (kept_) kept_ = !set_immutable(false);
  }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    error_ = done ? 0 : errno;
    ::close(fd);
    return done;
  }

  fs::path file_;
  bool kept_ = false;
  int error_ = 0;
};

// "Report 1" to "Report n", each with a text that fills its ten blocks, queued on each board.
void queue_reports(int count, const std::vector<const TinyBoard*>& boards) {
  for (int n = 1; n <= count; ++n) {
    const Message message{"All", "Report " + std::to_string(n), long_text()};
    for (const TinyBoard* board : boards) board->queue(n, message);
  }
}

// How a base's subjects stand against "Report 1" to "Report n": each once, in order.
struct Tally {
  int lost = 0;
  int doubled = 0;
  bool in_order = true;
};
Tally tally_reports(const std::vector<std::string>& subjects, int count) {
  Tally tally;
  std::map<std::string, int> seen;
  for (const std::string& subject : subjects) ++seen[subject];
  for (int n = 1; n <= count; ++n) {
    const int times = seen["Report " + std::to_string(n)];
    tally.lost += times == 0 ? 1 : 0;
    tally.doubled += times > 1 ? times - 1 : 0;
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    tally.in_order = tally.in_order && subjects[i] == "Report " + std::to_string(i + 1);
  }
  return tally;
}

class DosHost : public ::testing::Test, protected DosProgramTest {
 protected:
  void SetUp() override {
    if (std::string skip; !can_run(skip)) GTEST_SKIP() << skip;
  }
};

// The message folder on a disk that fills up partway through a long queue: the run
// names the full disk and offers no way out that would post anything twice, what did
// not fit stays queued, and once there is room the next run posts the rest: the base
// ends as the Linux program's uninterrupted run leaves it, each message once.
TEST_F(DosHost, AFullDiskIsNamedAndTheRunAfterItPostsEachMessageOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount the small disk (a tmpfs)";
  constexpr int kReports = 300;
  TinyBoard on_linux(/*delete_after_posting=*/true);
  TinyBoard on_dos(/*delete_after_posting=*/true);
  queue_reports(kReports, {&on_linux, &on_dos});
  ASSERT_EQ(on_linux.veldrix().exit_status, 0);
  // Room for about a third of the queue's blocks.
  const SmallDisk disk(on_dos.messages(), 160);
  if (!disk.mounted()) {
    GTEST_SKIP() << "needs a tmpfs mounted for the small disk, which this system refuses: "
                 << std::strerror(disk.error());
  }

  const Ending full = run_dos(on_dos, {}, /*standard_error=*/true);
  EXPECT_EQ(full.exit_status, 1) << full.err;
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find("--forget-interrupted-run"), std::string::npos) << full.err;
  EXPECT_EQ(full.err.find("kept writing"), std::string::npos) << full.err;
  const std::vector<std::string> posted = on_dos.posted_subjects();
  const Tally part = tally_reports(posted, static_cast<int>(posted.size()));
  EXPECT_TRUE(part.in_order && part.doubled == 0) << posted.size() << " posted";
  EXPECT_GT(posted.size(), 0U);
  EXPECT_LT(posted.size(), static_cast<std::size_t>(kReports));
  EXPECT_EQ(read_base(on_dos.messages(), 5).problems, std::vector<std::string>{});
  // What was posted was removed; the rest waits.
  for (std::size_t n = 1; n <= posted.size(); ++n) {
    EXPECT_FALSE(on_dos.door_holds("SDMSG." + std::to_string(n))) << n;
  }
  EXPECT_TRUE(on_dos.door_holds("SDMSG." + std::to_string(posted.size() + 1)));

  ASSERT_TRUE(disk.grow(8 * 1024)) << std::strerror(errno);
  const Ending after = run_dos(on_dos, {}, /*standard_error=*/true);
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
}

// A posted message's file that the host will not let go (DOSBox answers the delete
// with "file not found", whatever the host said): the run ends with status 1 naming
// it, as on Linux, and no later run posts it again; once the host lets go, the next
// run removes it.
TEST_F(DosHost, APostedFileThatTheHostKeepsIsNamedAndNeverPostedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, for the immutable flag that keeps the file";
  TinyBoard on_linux(/*delete_after_posting=*/true);
  TinyBoard on_dos(/*delete_after_posting=*/true);
  for (const TinyBoard* board : {&on_linux, &on_dos}) {
    for (int n = 1; n <= 3; ++n) board->queue(n, note("Message " + std::to_string(n)));
  }
  KeptFile kept_on_linux(on_linux.door() / "SDMSG.2");
  KeptFile kept_on_dos(on_dos.door() / "SDMSG.2");
  if (!kept_on_linux.kept() || !kept_on_dos.kept()) {
    GTEST_SKIP() << "needs a file system that takes the immutable flag, as ext4 and tmpfs do: "
                 << std::strerror(kept_on_dos.error());
  }
  const auto expect_runs_alike = [&](const char* when, int status) {
    SCOPED_TRACE(when);
    const ProgramResult linux_run = on_linux.veldrix();
    const Ending dos_run = run_dos(on_dos, {}, /*standard_error=*/true);
    EXPECT_EQ(linux_run.exit_status, status) << linux_run.err;
    EXPECT_EQ(dos_run.exit_status, status) << dos_run.err;
    if (status != 0) {
      EXPECT_NE(dos_run.err.find("cannot remove D:\\SDMSG.2 (posted as message 2)"), std::string::npos)
          << dos_run.err;
      EXPECT_NE(dos_run.err.find("it will not be posted again"), std::string::npos) << dos_run.err;
    }
    EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
    EXPECT_EQ(on_dos.posted_subjects(), (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
  };
  expect_runs_alike("the first run", 1);
  expect_runs_alike("a run while the host still keeps it", 1);
  kept_on_linux.let_go();
  kept_on_dos.let_go();
  expect_runs_alike("a run after the host let go", 0);
  EXPECT_FALSE(on_dos.door_holds("SDMSG.2"));
}

// ---- DOSBox killed at moments of a long run --------------------------------------------

// A number from the environment, `fallback` without it.
unsigned environment_number(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

// Kills DOSBox as soon as `file` is gone, looking without a pause: a moment just after
// a part's commit, while its queue files are removed. False when DOSBox ended first or
// the file stayed for `limit`.
bool kill_once_gone(DosboxSession& session, const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists(file) && session.running() && std::chrono::steady_clock::now() < deadline) {
  }
  return !session.finish_within(std::chrono::seconds(0));
}

// DOSBox killed, as a sysop's kill or a crash of the emulator ends it, during a long run
// with the delete option on, then VELDRIX.EXE run again: every other kill at a moment
// picked at random (seeded) across the run, the others as soon as a queue file picked at
// random is removed, when the part that posted it has just been committed. Each ending
// must hold every message exactly once and be the base of the Linux program's
// uninterrupted run, date stamps aside. VELDRIX_DOS_KILL_SEED and VELDRIX_DOS_KILLS
// change the seed and the count of kills.
TEST_F(DosHost, KilledAtRandomMomentsOfALongRunTheNextRunPostsEachMessageOnce) {
  constexpr int kReports = 200;
  const unsigned seed = environment_number("VELDRIX_DOS_KILL_SEED", 23);
  const unsigned kills = environment_number("VELDRIX_DOS_KILLS", 5);
  TinyBoard on_linux(/*delete_after_posting=*/true);
  queue_reports(kReports, {&on_linux});
  ASSERT_EQ(on_linux.veldrix().exit_status, 0);
  const std::map<std::string, Bytes> whole = outcome_files(on_linux);

  // An uninterrupted run first, for how long one takes.
  TinyBoard timed(/*delete_after_posting=*/true);
  queue_reports(kReports, {&timed});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_dos(timed).exit_status, 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(differences(outcome_files(timed), whole), std::vector<std::string>{});

  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, took.count());
  std::uniform_int_distribution<int> queue_file(1, kReports);
  int killed = 0, lost = 0, doubled = 0, unlike = 0;
  for (unsigned kill = 1; kill <= kills; ++kill) {
    const bool at_a_removal = kill % 2 == 0;
    const std::chrono::milliseconds at(moment(random));
    const std::string removed = "SDMSG." + std::to_string(queue_file(random));
    const std::string when =
        at_a_removal ? "once " + removed + " was removed" : "after " + std::to_string(at.count()) + " ms";
    SCOPED_TRACE("killed " + when + " (seed " + std::to_string(seed) + ")");
    TinyBoard board(/*delete_after_posting=*/true);
    queue_reports(kReports, {&board});
    {
      const std::unique_ptr<DosboxSession> session = start_dos(board);
      if (at_a_removal) {
        killed += kill_once_gone(*session, board.door() / removed, took * 2) ? 1 : 0;
      } else {
        std::this_thread::sleep_for(at);
        killed += session->finish_within(std::chrono::seconds(0)) ? 0 : 1;
      }
    }
    const Ending next = run_dos(board);
    EXPECT_EQ(next.exit_status, 0) << next.out;
    const Tally tally = tally_reports(board.posted_subjects(), kReports);
    const std::vector<std::string> unlike_lines = differences(outcome_files(board), whole);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.doubled, 0);
    EXPECT_EQ(unlike_lines, std::vector<std::string>{});
    lost += tally.lost;
    doubled += tally.doubled;
    unlike += unlike_lines.empty() ? 0 : 1;
  }
  std::printf("DOSBox killed %d times in %u runs of %d messages (an uninterrupted one: %lld ms, seed %u): "
              "%d lost, %d doubled, %d bases unlike Linux's\n",
              killed, kills, kReports, static_cast<long long>(took.count()), seed, lost, doubled, unlike);
}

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

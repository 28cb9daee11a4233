// The DOS program's tests' common ground (dos_program_fixture.h).
#include "dos_program_fixture.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldrix::testing {

namespace fs = std::filesystem;

// The batch tests the status while DOS still holds it, straight after `line`. 255 needs one test
// because no higher status exists; each lower level needs a pair. A run that ends with 2 passes IF
// ERRORLEVEL for 2, 1 and 0, but IF NOT ERRORLEVEL 3 holds only at level 2, so LEVEL becomes 2.
std::string errorlevel_batch(const std::string& line, const std::vector<std::string>& before) {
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


// A base file that was never made gets no entry, so differences() can tell a missing file from an
// empty one, and two runs that both refused to post still compare equal.
std::map<std::string, Bytes> outcome_files(const fs::path& messages, const fs::path& door) {
  std::map<std::string, Bytes> files;
  for (const char* extension : {"PTR", "IDX", "DAT"}) {
    const fs::path path = messages / ("SFMSG05." + std::string(extension));
    if (!fs::exists(path)) continue;
    Bytes bytes = read_file(path);
    files[path.filename().string()] =
        std::string_view(extension) == "PTR" ? without_stamps(std::move(bytes)) : bytes;
  }
  // The prefix keeps queue files apart from base files in the one map. Whatever else lies in the
  // door, such as settings, is not compared.
  for (const fs::directory_entry& entry : fs::directory_iterator(door)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("SDMSG.")) files["door/" + name] = read_file(entry.path());
  }
  return files;
}
std::map<std::string, Bytes> outcome_files(const BoardOnDisk& board) {
  return outcome_files(board.messages(), board.door());
}

// An empty result means the outcomes are equal. `both` holds pointers into the two arguments, and
// a null one marks a file that side lacks, since operator[] starts each new pair with nulls.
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
      // The form with four iterators stops at the end of the shorter file, so sizes may differ:
      // 512 bytes that match the start of 640 are reported as first differing at 512. Offsets
      // count from 0.
      const auto first = std::mismatch(on_dos->begin(), on_dos->end(), on_linux->begin(), on_linux->end());
      lines.push_back(name + ": " + std::to_string(on_dos->size()) + " bytes on DOS, " +
                      std::to_string(on_linux->size()) + " on Linux, first differing at " +
                      std::to_string(first.first - on_dos->begin()));
    }
  }
  return lines;
}

Message note(const std::string& subject, const std::string& text) {
  return {"All", subject, text};
}

// Sixty numbered lines, 3351 bytes in all; the numbers show where a cut text stops.
std::string long_text() {
  std::string text;
  for (int line = 1; line <= 60; ++line) {
    text += "Line " + std::to_string(line) + " of a report that runs past the ten text blocks.\n";
  }
  return text;
}

// Every board gets the same messages under the same queue numbers, from 1 without a gap, so the
// resulting bases can be compared byte for byte.
void queue_reports(int count, const std::vector<const TinyBoard*>& boards) {
  for (int n = 1; n <= count; ++n) {
    const Message message{"All", "Report " + std::to_string(n), long_text()};
    for (const TinyBoard* board : boards) board->queue(n, message);
  }
}

// Subjects 1, 3, 3 against a count of 3 give one lost, one doubled and in_order false. A missing
// tail alone leaves in_order true: 1, 2 against 3 is only one lost. Subjects outside the range
// count as neither lost nor doubled, but they do break the order.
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

// build_ and dosbox_ are set only when every check has passed, so a test must get true from here
// before it calls the methods that copy or run programs.
bool DosProgramTest::can_run(std::string& skip) {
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

// Overwriting matters because a test may run the same board several times, and copy_file would
// otherwise fail on the programs left by the run before.
void DosProgramTest::copy_programs(const fs::path& folder, const char* base_steps) const {
  fs::create_directories(folder);
  fs::copy_file(build_ / "VELDRIX.EXE", folder / "VELDRIX.EXE", fs::copy_options::overwrite_existing);
  fs::copy_file(build_ / base_steps, folder / "VXBASE.EXE", fs::copy_options::overwrite_existing);
}

// Standard error is not compared: the DOS run is started without capturing it, and the Linux text
// only explains a failed status.
void DosProgramTest::expect_alike(const BoardOnDisk& on_linux, const BoardOnDisk& on_dos) const {
  const ProgramResult linux_run = on_linux.run_in_door(VELDRIX_BINARY, {});
  const Ending dos_run = run_dos(on_dos);
  EXPECT_EQ(dos_run.exit_status, linux_run.exit_status) << linux_run.err;
  EXPECT_EQ(dos_run.out, linux_run.out);
  EXPECT_EQ(differences(outcome_files(on_dos), outcome_files(on_linux)), std::vector<std::string>{});
}

std::unique_ptr<DosboxSession> DosProgramTest::start_dos(const BoardOnDisk& board, const std::string& arguments,
                                                         bool standard_error) const {
  const fs::path c = board.root() / "c";
  copy_programs(c);
  std::string line = "C:\\" + program_ + (arguments.empty() ? "" : " " + arguments);
  if (standard_error) {
    fs::copy_file(build_ / "ERRTO.EXE", c / "ERRTO.EXE", fs::copy_options::overwrite_existing);
    // The batch appends its redirection to this whole line, so standard output still goes to
    // STDOUT.TXT, and the ERRORLEVEL it reads is the one ERRTO.EXE ends with.
    line = "C:\\ERRTO.EXE C:\\STDERR.TXT " + line;
  }
  // Results of an earlier run on this board must go first, or a run that dies before writing its
  // own would be read as having ended like the last one.
  for (const char* left : {"LEVEL.TXT", "STDOUT.TXT", "STDERR.TXT"}) fs::remove(c / left);
  // The batch lies in the door, which is mounted as D: and made the current drive, so the program
  // starts in the folder that holds the queue.
  write_file(board.door() / "RUNTEST.BAT", errorlevel_batch(line, before_));
  return std::make_unique<DosboxSession>(dosbox_, std::vector<DosDrive>{{'C', c}, {'D', board.door()}},
                                         'D', "RUNTEST.BAT");
}

Ending DosProgramTest::run_dos(const BoardOnDisk& board, const std::string& arguments,
                               bool standard_error) const {
  const std::unique_ptr<DosboxSession> session = start_dos(board, arguments, standard_error);
  EXPECT_TRUE(session->finish_within(kDosRunLimit)) << session->output();
  // The batch was written into the door by start_dos(), so it is taken out again to leave the
  // folder as the program left it.
  fs::remove(board.door() / "RUNTEST.BAT");
  const fs::path c = board.root() / "c";
  Ending ending;
  if (fs::exists(c / "LEVEL.TXT")) ending.exit_status = std::stoi(read_text(c / "LEVEL.TXT"));
  if (fs::exists(c / "STDOUT.TXT")) ending.out = read_text(c / "STDOUT.TXT");
  if (fs::exists(c / "STDERR.TXT")) ending.err = read_text(c / "STDERR.TXT");
  return ending;
}

// Existing folders are merged into, but a file already there makes fs::copy throw, so this runs
// once per board, before its first run.
void DosExample::copy_example(const BoardOnDisk& board) {
  const fs::path examples = VELDRIX_EXAMPLES;
  fs::copy(examples / "board" / "c", board.root() / "c", fs::copy_options::recursive);
  fs::copy(examples / "door", board.door(), fs::copy_options::recursive);
}

}  // namespace veldrix::testing

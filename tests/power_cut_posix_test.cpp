// The power cut at every change of a run, and at every change of the run that recovers
// from one: whatever the disk kept (power_cut.h), the next run from each door leaves
// every queued message posted exactly once, or none of them with the queue and the base
// as they were; a message posted before, the leftovers an intent record lists among
// them, is never posted again; and `veldrix-base check` finds the base sound. A run may
// instead refuse, if it says how to go on. The durability rules modelled are POSIX's;
// power_cut_model_posix_test.cpp holds the model to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <set>

#include "crash_support.h"
#include "dosfs/files.h"
#include "power_cut.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// The sanitizer passes (AddressSanitizer, ThreadSanitizer) rerun every test, there for
// what the sanitizers find, with programs slower to start: the fixed states of each cut
// point alone, one recovering run cut.
// A long queue's writes span many sectors, and each gives states of its own: fewer
// random mixes there, and one recovering run cut, keep its test within a minute.
struct Depth {
  CutBudget budget;
  int recoveries_cut;
};
constexpr Depth kDepth = kSanitizedBuild ? Depth{{0, false, 1}, 1} : Depth{{6, true, 1}, 3};
constexpr Depth kLongQueueDepth = kSanitizedBuild ? Depth{{0, false, 1}, 1} : Depth{{1, true, 1}, 1};

// Enough queue files that a record listing them spans more than two sectors.
constexpr int kLeftovers = 12;

enum class Start {
  clear_record,
  leftovers_listed,  // an earlier run, from a second door, posted and could not remove
  pending_record,    // an earlier run was killed between its appends and its commit
};

struct Scenario {
  const char* name;
  int earlier_messages;
  Start start;
  std::vector<std::string> fault;  // the fault runner's for the run that is cut
  int queued = 3;                  // SDMSG.1 to SDMSG.n, each write then spanning more sectors
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::string subject_of(const Bytes& message_file) {
  std::string text(message_file.begin(), message_file.end());
  for (int line = 0; line < 4; ++line) text.erase(0, text.find("\r\n") + 2);
  return text.substr(0, text.find("\r\n"));
}

int message_files_in(const fs::path& folder) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files += entry.path().filename().string().starts_with("SDMSG.") ? 1 : 0;
  }
  return files;
}

std::map<std::string, int> subjects_posted(const fs::path& messages) {
  std::map<std::string, int> subjects;
  for (const PostedMessage& message : read_base(messages, 5).messages) ++subjects[message.subject];
  return subjects;
}


// What every cut must leave true once veldrix has run again from each door.
struct Expected {
  std::map<std::string, int> posted_before;  // by subject: to stay posted, as often
  std::map<std::string, Bytes> queue;        // the door's SDMSG.n by name
  std::vector<std::string> queued_subjects;
  BaseBytes uninterrupted;  // what the runs from each door leave with no cut
};

// A CrashBoard (SDMSG.1 to SDMSG.3 queued in its door, the delete option on) as the
// scenario has it before the run that is cut.
class PowerCutBoard : public CrashBoard {
 public:
  explicit PowerCutBoard(const Scenario& scenario)
      : CrashBoard(base_with_messages(scenario.earlier_messages)) {
    for (int n = 4; n <= scenario.queued; ++n) {
      queue(n, {"Reader " + std::to_string(n), "Queued " + std::to_string(n),
                std::string(static_cast<std::size_t>(n) * 40, static_cast<char>('a' + n % 26)) + "\n"});
    }
    for (int n = 1; n <= scenario.queued; ++n) {
      const std::string name = "SDMSG." + std::to_string(n);
      expected_.queue[name] = read_file(door() / name);
      expected_.queued_subjects.push_back(subject_of(expected_.queue[name]));
    }
    if (scenario.start == Start::leftovers_listed) leave_leftovers();
    expected_.posted_before = subjects_posted(messages());
    const BaseBytes before = base_bytes();
    if (scenario.start == Start::pending_record) {
      EXPECT_EQ(fault_runner({"kill-at", "sync", "SFMSG05.IDX", "1"}).exit_status, kKilled);
      EXPECT_NE(base_bytes(), before) << "the killed run appended nothing";
    }
  }

  // What runs from each door leave on a board like this one when nothing cuts them.
  static BaseBytes uninterrupted(const Scenario& scenario) {
    const PowerCutBoard board(scenario);
    for (const fs::path& door : board.doors()) {
      EXPECT_EQ(board.run_from(door, VELDRIX_BINARY).exit_status, 0);
    }
    return board.base_bytes();
  }
  void set_uninterrupted(const BaseBytes& base) { expected_.uninterrupted = base; }

  const Expected& expected() const { return expected_; }
  std::vector<fs::path> doors() const {
    if (fs::exists(leftover_door())) return {door(), leftover_door()};
    return {door()};
  }
  // The folders whose files runs only read and remove, relative to the root.
  std::vector<std::string> door_folders() const {
    std::vector<std::string> folders;
    for (const fs::path& folder : doors()) {
      folders.push_back(folder.lexically_relative(root().path()).string());
    }
    return folders;
  }
  ProgramResult run_from(const fs::path& folder, const std::string& program,
                         const std::vector<std::string>& args = {}) const {
    return run_program(program, args, folder, {{"VELDRIX_DRIVE_C", (root() / "c").string()}});
  }

 private:
  fs::path leftover_door() const { return root() / "door2"; }

  // A second door's run that posts its queue and removes none of it: the record then
  // lists every file, across several sectors.
  void leave_leftovers() {
    fs::create_directories(leftover_door());
    fs::copy_file(door() / "VELDRIX.CFG", leftover_door() / "VELDRIX.CFG");
    for (int n = 1; n <= kLeftovers; ++n) {
      write_message(
          leftover_door(), n,
          {"All", "Leftover " + std::to_string(n), "left over " + std::to_string(n) + "\n"});
    }
    const ProgramResult run =
        run_from(leftover_door(), VELDRIX_FAULT_RUNNER, {"fail-from", "remove", "*", "1"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(message_files_in(leftover_door()), kLeftovers);
    EXPECT_GT(fs::file_size(intent_file()), 2 * kSectorSize);
  }

  Expected expected_;
};

struct CutTally {
  int states = 0;
  int failed = 0;
  int refused = 0;
  int recoveries_cut = 0;

  std::string summary() const {
    return std::to_string(states) + " states, " + std::to_string(failed) + " failed, " +
           std::to_string(refused) + " refused; " + std::to_string(recoveries_cut) +
           " recovering runs cut in turn";
  }
};

int recorded_failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The board holds what a cut left: veldrix runs again from each door, then the checks.
// No board posts in these states, so nothing may be refused: every run goes on by
// itself and leaves the base an uninterrupted run leaves.
void check_next_runs(const PowerCutBoard& board, CutTally& tally) {
  const int failures_before = recorded_failures();
  const Expected& expected = board.expected();
  bool refused = false;
  for (const fs::path& door : board.doors()) {
    const ProgramResult run = board.run_from(door, VELDRIX_BINARY);
    refused = refused || run.exit_status != 0;
    EXPECT_EQ(run.exit_status, 0) << "from " << door << ": " << run.err;
  }
  const ProgramResult check = board.base({"check", "5"});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;

  std::map<std::string, int> posted = subjects_posted(board.messages());
  for (const auto& [subject, count] : expected.posted_before) {
    EXPECT_EQ(posted[subject], count) << subject << ", posted before the run";
  }
  for (const std::string& subject : expected.queued_subjects) {
    EXPECT_EQ(posted[subject], 1) << subject << " posted " << posted[subject] << " times";
  }
  for (const fs::path& door : board.doors()) {
    EXPECT_EQ(message_files_in(door), 0) << "posted files left in " << door;
  }
  const BaseBytes after = board.base_bytes();
  EXPECT_EQ(without_stamps(after.ptr), without_stamps(expected.uninterrupted.ptr));
  EXPECT_EQ(after.idx, expected.uninterrupted.idx);
  EXPECT_TRUE(after.dat == expected.uninterrupted.dat)
      << ".DAT of " << after.dat.size() << " bytes, not the uninterrupted run's "
      << expected.uninterrupted.dat.size();
  ++tally.states;
  tally.refused += refused ? 1 : 0;
  tally.failed += recorded_failures() != failures_before ? 1 : 0;
}

bool writes_intent_record(const JournaledChange& change) {
  return change.operation == dosfs::FileOperation::write && change.path.ends_with(".JNL");
}

// The states from which a recovering run is cut in turn: what a kill right after each
// write to the intent record leaves, but its last.
std::vector<const DiskState*> recoveries_to_cut(const std::vector<DiskState>& states,
                                                const std::vector<JournaledChange>& changes,
                                                int count) {
  std::size_t last_record_change = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (writes_intent_record(changes[i])) last_record_change = i + 1;
  }
  std::vector<const DiskState*> chosen;
  for (const DiskState& state : states) {
    if (static_cast<int>(chosen.size()) == count) break;
    if (state.all_kept && state.cut > 0 && state.cut < last_record_change &&
        writes_intent_record(changes[state.cut - 1])) {
      chosen.push_back(&state);
    }
  }
  return chosen;
}

// Journals veldrix from the board's door as it now is (with `fault`), cuts the power
// after each of its changes, and checks the runs after every state; with
// `cut_recoveries`, the recovering run from a few of the states is cut in turn.
void cut_each_change(const PowerCutBoard& board, const std::vector<std::string>& fault,
                     const Depth& depth, bool cut_recoveries, CutTally& tally) {
  const BoardSnapshot before(board.root().path(), board.door_folders());
  const TempDir scratch;
  std::vector<std::string> args = {"journal", (scratch / "changes").string()};
  args.insert(args.end(), fault.begin(), fault.end());
  board.fault_runner(args);  // its exit status is the fault's
  const std::vector<JournaledChange> changes =
      read_change_journal(scratch / "changes", board.root().path());
  ASSERT_FALSE(changes.empty());
  const std::vector<DiskState> states = power_cut_states(before, changes, depth.budget);
  for (const DiskState& state : states) {
    if (tally.failed >= kMostFailedPoints) return;
    SCOPED_TRACE(state.description);
    materialise(state, before, board.root().path());
    check_next_runs(board, tally);
  }
  if (!cut_recoveries) return;
  for (const DiskState* state : recoveries_to_cut(states, changes, depth.recoveries_cut)) {
    SCOPED_TRACE("the run recovering from: " + state->description);
    materialise(*state, before, board.root().path());
    cut_each_change(board, {}, depth, false, tally);
    ++tally.recoveries_cut;
  }
}

// ---- Whole runs, cut -------------------------------------------------------------------

class PowerCutAtEachChange : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerCutAtEachChange, PostsEachMessageOnceOrLeavesTheQueue) {
  const auto started = std::chrono::steady_clock::now();
  PowerCutBoard board(GetParam());
  board.set_uninterrupted(PowerCutBoard::uninterrupted(GetParam()));
  ASSERT_FALSE(HasFailure());
  CutTally tally;
  cut_each_change(board, GetParam().fault, GetParam().queued > 3 ? kLongQueueDepth : kDepth, true, tally);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("power_cut_states", tally.states);
  RecordProperty("power_cut_failed_states", tally.failed);
  std::printf("[ power    ] %s: %s; %.1f s\n", GetParam().name, tally.summary().c_str(), seconds);
  EXPECT_EQ(tally.failed, 0) << tally.summary();
  EXPECT_GT(tally.recoveries_cut, 0) << tally.summary();
}

// The fault runner's arguments for a run that fails before its commit point and rolls
// back: at the commit (whose byte is in the file when its sync fails), and at the last
// base file's sync.
const std::vector<std::string> kFailedCommit = {"fail", "sync", "VX05.JNL", "2"};
const std::vector<std::string> kFailedIndexSync = {"fail", "sync", "SFMSG05.IDX", "1"};
// Every removal fails again: the run posts its own queue over the leftovers' record.
const std::vector<std::string> kRemovalsFailing = {"fail-from", "remove", "*", "1"};

const Scenario kScenarios[] = {
    {"ClearRecordEmptyBase", 0, Start::clear_record, {}},
    {"ClearRecordBaseWithTwoMessages", 2, Start::clear_record, {}},
    {"LeftoversListed", 2, Start::leftovers_listed, {}},
    {"LeftoversThatStillCannotGo", 2, Start::leftovers_listed, kRemovalsFailing},
    {"PendingRecordEmptyBase", 0, Start::pending_record, {}},
    {"PendingRecordBaseWithTwoMessages", 2, Start::pending_record, {}},
    {"RollbackAtTheCommitEmptyBase", 0, Start::clear_record, kFailedCommit},
    {"RollbackAtTheCommitBaseWithTwoMessages", 2, Start::clear_record, kFailedCommit},
    {"RollbackAtTheIndexSyncEmptyBase", 0, Start::clear_record, kFailedIndexSync},
    {"RollbackAtTheIndexSyncBaseWithTwoMessages", 2, Start::clear_record, kFailedIndexSync},
    {"TwentyMessagesIntoABaseWithTwo", 2, Start::clear_record, {}, 20},
    {"TwentyMessagesPendingRecord", 2, Start::pending_record, {}, 20},
};

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutAtEachChange, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veldrix::testing

namespace veldrix::testing {
namespace {

// States that a disk which keeps a file's size before its data leaves after a run
// killed before its commit, each shaped by hand from that run's bytes: the next run
// must take them for its own torn writes, cut them back and post the queue as if
// nothing had happened.
TEST(PowerCutStates, TornWritesOfTheRunsOwnAreCutBackWithoutASysop) {
  using Shape = void (*)(BaseBytes& base);
  const struct {
    const char* name;
    Shape shape;
  } cases[] = {
      {".DAT holds the run's first 512 bytes, then 512 zero bytes; no .PTR or .IDX yet",
       [](BaseBytes& base) {
         base.dat.resize(1024);
         std::fill(base.dat.begin() + 512, base.dat.end(), 0);
         base.ptr.clear();
         base.idx.clear();
       }},
      {".PTR's first sector lost (zeros) before the run's third header; no .IDX yet",
       [](BaseBytes& base) {
         std::fill_n(base.ptr.begin(), 512, 0);
         base.idx.clear();
       }},
      {".DAT at its new size with none of its data", [](BaseBytes& base) {
         std::fill(base.dat.begin(), base.dat.end(), 0);
         base.ptr.clear();
         base.idx.clear();
       }},
  };
  const BaseBytes uninterrupted = uninterrupted_run({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CrashBoard board;
    ASSERT_EQ(board.fault_runner({"kill-at", "sync", "SFMSG05.IDX", "1"}).exit_status, kKilled);
    BaseBytes base = board.base_bytes();
    ASSERT_EQ(base.ptr.size(), 3 * std::size_t{256});
    c.shape(base);
    board.write_base(base);
    for (const char* kind : {"PTR", "IDX"}) {
      if (read_file(board.base_file(kind)).empty()) fs::remove(board.base_file(kind));
    }
    const ProgramResult next = board.veldrix();
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_NE(next.err.find("cut its own bytes back"), std::string::npos) << next.err;
    EXPECT_EQ(board.queued_files(), 0);
    const BaseBytes after = board.base_bytes();
    EXPECT_EQ(without_stamps(after.ptr), without_stamps(uninterrupted.ptr));
    EXPECT_EQ(after.idx, uninterrupted.idx);
    EXPECT_TRUE(after.dat == uninterrupted.dat) << after.dat.size() << " bytes of .DAT";
    EXPECT_EQ(board.base({"check", "5"}).exit_status, 0);
  }
}

}  // namespace
}  // namespace veldrix::testing

// veldrix-base beside a run: it waits while a run is inside its transaction, never
// sees a post half done, and tells of an interrupted run's record as the next run will
// act on it. A run that finds the base changed behind its record's back changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "crash_support.h"
#include "msgbase/intent.h"
#include "msgbase/plan.h"
#include "msgbase/records.h"

namespace veldrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kEarlier = 2;  // messages in the base before the run

std::string sound_with(int messages) {
  return "conference 5: " + std::to_string(messages) + " messages, sound\n";
}

TEST(BaseLock, CheckWaitsForARunInsideItsTransaction) {
  const CrashBoard board(base_with_messages(kEarlier));
  const TempDir capture;
  const RunningProgram run = board.start_in_door(
      VELDRIX_FAULT_RUNNER, {"pause", "write", "SFMSG05.DAT", "1"}, capture);
  ASSERT_TRUE(exists_within(board.door() / "PAUSED", 10s));

  const RunningProgram check = board.start_in_door(VELDRIX_BASE_BINARY, {"check", "5"}, capture);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(still_running(check)) << "check did not wait for the run's lock";
  std::filesystem::remove(board.door() / "PAUSED");

  const ProgramResult posted = wait_program(run);
  EXPECT_EQ(posted.exit_status, 0) << posted.err;
  const ProgramResult checked = wait_program(check);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, sound_with(kEarlier + 3));
}

// A reader ended as it must: with status 0, and a check found the base sound.
void expect_undamaged(const std::vector<std::string>& reader, const ProgramResult& result) {
  EXPECT_EQ(result.exit_status, 0) << reader[0] << ": " << result.out << result.err;
  if (reader[0] == "check") {
    EXPECT_TRUE(result.out.ends_with(" messages, sound\n")) << result.out;
  }
}

TEST(BaseLock, ReadersDuringPostsNeverSeeOneHalfDone) {
  constexpr int kRounds = 5;
  constexpr int kQueue = 100;
  const std::vector<std::vector<std::string>> readers = {
      {"list", "5"}, {"list", "5", "--json"}, {"read", "5", "1"}, {"read", "5", "1", "--raw"},
      {"check", "5"}};
  const CrashBoard board(base_with_messages(1));
  int posted = 1 + 3;  // the earlier one, and the board's queue, which the first round posts
  int reads_while_posting = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = round == 1 ? 4 : 1; n <= kQueue; ++n) {
      board.queue(n, {"Reader", "Round " + std::to_string(round), std::string(n * 3, 'r')});
    }
    const TempDir capture;
    const RunningProgram run = board.start_in_door(VELDRIX_BINARY, {}, capture);
    // Each reader is started again as soon as it ends, for as long as the run goes on.
    std::vector<RunningProgram> reading;
    for (const auto& args : readers) {
      reading.push_back(board.start_in_door(VELDRIX_BASE_BINARY, args, capture));
      ++reads_while_posting;
    }
    while (still_running(run)) {
      for (std::size_t i = 0; i < readers.size(); ++i) {
        if (still_running(reading[i])) continue;
        expect_undamaged(readers[i], wait_program(reading[i]));
        reading[i] = board.start_in_door(VELDRIX_BASE_BINARY, readers[i], capture);
        ++reads_while_posting;
      }
      std::this_thread::sleep_for(100us);
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
      expect_undamaged(readers[i], wait_program(reading[i]));
    }
    const ProgramResult run_result = wait_program(run);
    EXPECT_EQ(run_result.exit_status, 0) << run_result.err;
    posted += round == 1 ? kQueue - 3 : kQueue;
  }
  EXPECT_EQ(board.base({"check", "5"}).out, sound_with(posted));
  ::testing::Test::RecordProperty("reads_started_while_posting", reads_while_posting);
}

// ---- After a run killed before its commit point ---------------------------------------

using Wanted = std::function<bool(const BaseBytes& before, const CrashBoard& board)>;

bool between_the_appends(const BaseBytes& before, const CrashBoard& board) {
  const BaseBytes now = board.base_bytes();
  return now.ptr.size() > before.ptr.size() && now.idx.size() == before.idx.size();
}

bool after_the_appends(const BaseBytes& before, const CrashBoard& board) {
  return board.base_bytes().idx.size() > before.idx.size() &&
         board.intent_state() == std::uint8_t{1};
}

// The kill point at which `wanted` holds, on a board over `earlier`.
int kill_point(const BaseBytes& earlier, const Wanted& wanted) {
  return first_kill_where(earlier, [&](const CrashBoard& killed) { return wanted(earlier, killed); });
}

std::string intent_line(const CrashBoard& board, const std::string& says) {
  return board.intent_file().string() + ": " + says;
}

TEST(BaseLock, CheckTellsOfAPendingRecordThatTheNextRunCutsBack) {
  const BaseBytes earlier = base_with_messages(kEarlier);
  const struct {
    const char* label;
    Wanted wanted;
  } cases[] = {
      {"killed between the appends", between_the_appends},
      {"killed after the appends, before the commit point", after_the_appends},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int k = kill_point(earlier, c.wanted);
    ASSERT_GT(k, 0);
    const CrashBoard board(earlier);
    ASSERT_EQ(board.killed_at(k).exit_status, 128 + 9);

    const ProgramResult pending = board.base({"check", "5"});
    EXPECT_EQ(pending.exit_status, 1);
    EXPECT_NE(pending.out.find(intent_line(board,
                                           "a run was interrupted before its commit point; the "
                                           "next veldrix run cuts the base back to its 2 "
                                           "messages\n")),
              std::string::npos)
        << pending.out;

    EXPECT_EQ(board.veldrix().exit_status, 0);
    const ProgramResult after = board.base({"check", "5"});
    EXPECT_EQ(after.exit_status, 0) << after.out;
    EXPECT_EQ(after.out, sound_with(kEarlier + 3));
  }
}

TEST(BaseLock, ARunRefusesABaseThatNoLongerMatchesAPendingRecord) {
  const BaseBytes earlier = base_with_messages(kEarlier);
  const int k = kill_point(earlier, between_the_appends);
  ASSERT_GT(k, 0);
  const struct {
    const char* label;
    std::function<void(BaseBytes&)> change;
  } cases[] = {
      {".PTR cut below its size before the run",
       [](BaseBytes& base) { base.ptr.resize(msgbase::kHeaderSize); }},
      {".DAT longer than three messages could make it",
       [](BaseBytes& base) { base.dat.resize(base.dat.size() + 3 * msgbase::kMostBlockBytes); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CrashBoard board(earlier);
    ASSERT_EQ(board.killed_at(k).exit_status, 128 + 9);
    BaseBytes changed = board.base_bytes();
    c.change(changed);
    board.write_base(changed);

    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("`veldrix-base check 5`"), std::string::npos) << run.err;
    EXPECT_EQ(board.base_bytes(), changed);
    EXPECT_EQ(board.queued_files(), 3);
    EXPECT_EQ(board.intent_state(), std::uint8_t{1});

    const ProgramResult check = board.base({"check", "5"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_NE(check.out.find(intent_line(board, "an interrupted run's record does not match")),
              std::string::npos)
        << check.out;
  }
}

// What stands in place of the record, and what veldrix-base check and veldrix make of
// it: the same verdict, and a way on.
TEST(BaseLock, CheckAndARunAgreeOnARecordThatCannotBeTrusted) {
  msgbase::IntentRecord crafted;
  crafted.state = msgbase::IntentState::pending;
  crafted.sequence = 1;
  crafted.message_count = 65535;  // no lengths fit that
  const struct {
    const char* label;
    std::function<bool(const CrashBoard&)> put;  // false where the system cannot make it
    int check_status;
    const char* check_says;  // on stdout for a verdict, stderr for an error
    const char* run_says;
  } cases[] = {
      {"a folder", [](const CrashBoard& board) { return std::filesystem::create_directory(board.intent_file()); },
       2, "Is a directory", "Is a directory"},
      {"a link to a record elsewhere",
       [](const CrashBoard& board) {
         write_file(board.root() / "elsewhere.JNL", Bytes(64, 0));
         std::error_code error;  // wine makes no links
         std::filesystem::create_symlink(board.root() / "elsewhere.JNL", board.intent_file(), error);
         return !error;
       },
       2, "not a regular file", "remove what stands in its place"},
      {"a crafted record",
       [&](const CrashBoard& board) {
         write_file(board.intent_file(), msgbase::encode_intent(crafted));
         return true;
       },
       1, "the record is damaged", "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CrashBoard board(base_with_messages(kEarlier));
    std::filesystem::remove(board.intent_file());
    if (!c.put(board)) continue;
    const BaseBytes before = board.base_bytes();

    const ProgramResult check = board.base({"check", "5"});
    EXPECT_EQ(check.exit_status, c.check_status) << check.out << check.err;
    EXPECT_NE((check.out + check.err).find(c.check_says), std::string::npos) << check.out << check.err;
    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(c.run_says), std::string::npos) << run.err;
    // A dry run says what the real run would: the same refusal.
    const ProgramResult dry = board.veldrix({"--dry-run"});
    EXPECT_EQ(dry.exit_status, 1);
    EXPECT_NE(dry.err.find(run.err.substr(run.err.rfind("veldrix: "))), std::string::npos) << dry.err;
    EXPECT_EQ(board.base_bytes(), before);
    EXPECT_EQ(board.queued_files(), 3);
    if (c.check_status != 1) continue;
    EXPECT_NE(check.out.find("--forget-interrupted-run"), std::string::npos) << check.out;
    const ProgramResult forgot = board.veldrix({"--forget-interrupted-run"});
    EXPECT_EQ(forgot.exit_status, 0) << forgot.err;
    EXPECT_EQ(board.veldrix().exit_status, 0);
    EXPECT_EQ(board.base({"check", "5"}).out, sound_with(kEarlier + 3));
  }
}

}  // namespace
}  // namespace veldrix::testing

// The next run's recovery from an intent record left beside the base: its own appends
// cut back, a committed run's removals finished, the board's bytes never cut, and
// forgetting a record only where a run cannot settle it.
#include "msgbase/transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/transaction_fixture.h"

namespace veldrix::msgbase {
namespace {

TEST_F(TransactionTest, AnInterruptedRunsOwnAppendsAreCutBackByTheNextBegin) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  const BaseSizes sizes_before = sizes_on_disk();
  // SDMSG.1 was in the interrupted run; SDMSG.2 an earlier run had posted.
  queue_.pop_back();
  const RunPlan plan = plan_queue(sizes_before);
  const QueuedFile earlier = queue_file(2, "second");
  leave_record(IntentState::pending, plan, {entry_of(queue_[0], 3, false), entry_of(earlier, 2, true)});
  const Bytes record_left = read_file(base_.intent.host_path);
  // Killed after its blocks, its header torn at a sector of the file.
  append_to(base_.dat, plan.blocks());
  append_to(base_.ptr, plan.headers().first(512 - sizes_before.ptr().size));
  const Snapshot interrupted = snapshot();

  {
    BaseTransaction dry(base_, kConference, held_door_);
    const StepOutcome looked = dry.begin(true);
    EXPECT_EQ(looked.kind, StepOutcome::Kind::done);
    ASSERT_EQ(looked.lines.size(), 1u);
    EXPECT_EQ(looked.lines[0].rfind("dry run: the real run would first cut the base back", 0), 0u)
        << looked.lines[0];
    EXPECT_EQ(dry.sizes(), sizes_before) << "what the real run would post onto";
  }
  EXPECT_EQ(changed(interrupted, snapshot()), "") << "a dry run changes nothing";
  EXPECT_EQ(read_file(base_.intent.host_path), record_left);

  BaseTransaction transaction(base_, kConference, held_door_);
  const StepOutcome outcome = transaction.begin(false);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0],
            "recovered: an interrupted run had posted nothing; cut its own bytes back from the base");
  EXPECT_EQ(changed(before, snapshot()), "");
  EXPECT_EQ(transaction.sizes(), sizes_before);
  EXPECT_TRUE(queued(1)) << "its message was cut back: it is posted again";
  EXPECT_FALSE(fs::exists(door_ / "SDMSG.2")) << "posted by an earlier run";
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
}

TEST_F(TransactionTest, ACommittedRunsQueueFilesAreRemovedByTheNextBeginUnlessReplaced) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  // The sizes before do not matter once committed.
  leave_record(IntentState::committed, plan_queue({}), {entry_of(queue_[0], 1, false), entry_of(queue_[1], 2, false)});
  fs::remove(path_of(queue_[1]));
  const QueuedFile replaced = queue_file(2, "a new message in its place");

  BaseTransaction transaction(base_, kConference, held_door_);
  const StepOutcome outcome = transaction.begin(false);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(testing::read_text(path_of(replaced)), "a new message in its place\r\n");
  EXPECT_FALSE(transaction.posted_earlier(replaced.identity));
  EXPECT_EQ(changed(before, snapshot()), "");
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
}

TEST_F(TransactionTest, TheBoardsBytesAfterAnInterruptedRunAreNeverCut) {
  // What the board appends: a caller's message of its own.
  RunPlan board_post({});
  OutgoingMessage caller = message_of(3);
  caller.from_name = "A Caller";
  for (std::size_t i = 0; i < caller.block_count; ++i) caller.blocks[i][1] = 'x';
  ASSERT_TRUE(board_post.add(caller, settings_, kNow));
  struct Case {
    const char* name;
    std::size_t ours_in_dat;  // how much of its blocks the run put down before it stopped
    bool refused;
  };
  const Case cases[] = {
      {"killed before its appends", 0, false},
      {"killed after part of its blocks", 2 * 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(BaseBefore::ragged);
    // Whole blocks from the start, as the board numbers its own.
    fs::resize_file(base_.dat.host_path, 3 * 128);
    const RunPlan plan = plan_queue(sizes_on_disk());
    leave_record(IntentState::pending, plan, {entry_of(queue_[0], 3, false), entry_of(queue_[1], 4, false)});
    append_to(base_.dat, plan.blocks().first(c.ours_in_dat));
    append_to(base_.dat, board_post.blocks());
    append_to(base_.ptr, board_post.headers());
    append_to(base_.idx, board_post.index_records());
    const Snapshot found = snapshot();
    const Bytes record_left = read_file(base_.intent.host_path);

    const StepOutcome outcome = begin_next();
    EXPECT_EQ(changed(found, snapshot()), "") << "the board's message is whole";
    EXPECT_TRUE(queued(1) && queued(2));
    if (!c.refused) {
      EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
      IntentRecord record;
      EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
      continue;
    }
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    ASSERT_EQ(outcome.lines.size(), 1u);
    for (const std::string& part : {base_.dat.host_path, std::string("did not write"),
                                   std::string("`veldrix-base check 5`"),
                                   std::string("--forget-interrupted-run")}) {
      EXPECT_NE(outcome.lines[0].find(part), std::string::npos) << outcome.lines[0] << "\nlacks " << part;
    }
    EXPECT_EQ(read_file(base_.intent.host_path), record_left);

    BaseTransaction forgetting(base_, kConference, held_door_);
    const StepOutcome forgot = forgetting.forget_interrupted_run();
    EXPECT_EQ(forgot.kind, StepOutcome::Kind::done);
    ASSERT_EQ(forgot.lines.size(), 1u);
    EXPECT_NE(forgot.lines[0].find("may then appear twice"), std::string::npos) << forgot.lines[0];
    EXPECT_EQ(changed(found, snapshot()), "") << "forgetting cuts nothing";
    EXPECT_TRUE(queued(1) && queued(2)) << "and removes nothing";
    EXPECT_EQ(begin_next().kind, StepOutcome::Kind::done);
  }
}

// A notice posted from a script has no queue file and no door folder: its record
// names no folder, the commit clears it at once, and an interrupted one is cut back.
TEST_F(TransactionTest, APlanWithoutQueueFilesCommitsAndItsInterruptedRecordIsCutBack) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  const dosfs::HeldFolder no_door;
  Bytes pending;
  {
    BaseTransaction transaction(base_, kConference, no_door);
    ASSERT_EQ(transaction.begin(false).kind, StepOutcome::Kind::done);
    RunPlan plan(transaction.sizes());
    ASSERT_TRUE(plan.add(message_of(3), settings_, kNow));
    planned_ = {Bytes(plan.blocks().begin(), plan.blocks().end()),
                Bytes(plan.headers().begin(), plan.headers().end()),
                Bytes(plan.index_records().begin(), plan.index_records().end())};
    // The record as it stands once every append is on disk, just before the commit.
    watch([&](std::size_t, const Operation& operation) {
      if (operation.kind == FileOperation::sync && operation.path == base_.idx.host_path) {
        pending = read_file(base_.intent.host_path);
      }
      return 0;
    });
    const StepOutcome outcome = transaction.commit(plan, {}, "the notice");
    dosfs::set_fault_hook({});
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
    EXPECT_TRUE(outcome.lines.empty()) << outcome.lines.front();
    EXPECT_FALSE(transaction.removal_failed());
  }
  for (const Operation& operation : seen_) {
    EXPECT_NE(operation.kind, FileOperation::remove) << operation.path;
  }
  const Snapshot posted = snapshot();
  EXPECT_EQ(changed(posted_onto(before), posted), "");
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);

  const IntentFile found = read_intent(pending);
  ASSERT_EQ(found.reading, IntentFile::Reading::sound);
  EXPECT_EQ(found.record.state, IntentState::pending);
  EXPECT_EQ(found.record.message_count, 1);
  EXPECT_TRUE(found.record.folders.empty());

  // Killed right there: the next run, from a door folder or from none, cuts it back.
  const dosfs::HeldFolder* const doors[] = {&no_door, &held_door_};
  for (const dosfs::HeldFolder* door : doors) {
    SCOPED_TRACE(door->is_open() ? "from a door folder" : "from no door folder");
    for (std::size_t i = 0; i < 3; ++i) write_file(base_files()[i]->host_path, *posted[i]);
    write_file(base_.intent.host_path, pending);
    BaseTransaction next(base_, kConference, *door);
    const StepOutcome outcome = next.begin(false);
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"recovered: an interrupted run had posted "
                                                      "nothing; cut its own bytes back from the base"});
    EXPECT_EQ(changed(before, snapshot()), "");
    EXPECT_TRUE(queued(1) && queued(2)) << "the door's queue is no part of it";
    EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
  }
}

// Forgetting is for what a run cannot settle: a record that the next run recovers by
// itself stays, and so does everything it names.
TEST_F(TransactionTest, ForgettingRefusesARecordThatTheNextRunRecoversByItself) {
  prepare(BaseBefore::none);
  const RunPlan plan = plan_queue(sizes_on_disk());
  for (const IntentState state : {IntentState::pending, IntentState::committed}) {
    SCOPED_TRACE(static_cast<int>(state));
    leave_record(state, plan, {entry_of(queue_[0], 1, false), entry_of(queue_[1], 2, false)});
    append_to(base_.dat, plan.blocks().first(512));  // torn, then lost: zeros
    append_to(base_.dat, Bytes(plan.blocks().size() - 512, 0));
    const Bytes record_left = read_file(base_.intent.host_path);
    const Snapshot found = snapshot();
    BaseTransaction forgetting(base_, kConference, held_door_);
    const StepOutcome forgot = forgetting.forget_interrupted_run();
    EXPECT_EQ(forgot.kind, StepOutcome::Kind::failed);
    ASSERT_EQ(forgot.lines.size(), 1u);
    EXPECT_NE(forgot.lines[0].find("finishes by itself"), std::string::npos) << forgot.lines[0];
    EXPECT_EQ(read_file(base_.intent.host_path), record_left);
    EXPECT_EQ(changed(found, snapshot()), "");
    fs::remove(base_.dat.host_path);
  }
}


// A base file that cannot be read past its recorded size leaves the interrupted run
// as it is, for the next run, and the line names that file, as forgetting's does.
TEST_F(TransactionTest, ABaseFileThatCannotBeReadForTheRecoveryIsNamed) {
  prepare(BaseBefore::ragged);
  const RunPlan plan = plan_queue(sizes_on_disk());
  leave_record(IntentState::pending, plan,
               {entry_of(queue_[0], plan.messages()[0].number, false),
                entry_of(queue_[1], plan.messages()[1].number, false)});
  append_to(base_.dat, plan.blocks());
  append_to(base_.ptr, plan.headers());
  const Snapshot interrupted = snapshot();
  dosfs::set_fault_hook([this](FileOperation kind, const std::string& path) {
    return kind == FileOperation::read && path == base_.ptr.host_path ? kFault : 0;
  });
  const std::string failed_read = base_.ptr.shown() + ": " + std::strerror(kFault);
  {
    BaseTransaction transaction(base_, kConference, held_door_);
    const StepOutcome outcome = transaction.begin(false);
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"cannot read " + base_.ptr.shown() +
                                                      " to recover an interrupted run: " +
                                                      std::strerror(kFault)});
  }
  {
    BaseTransaction forgetting(base_, kConference, held_door_);
    const StepOutcome forgot = forgetting.forget_interrupted_run();
    EXPECT_EQ(forgot.kind, StepOutcome::Kind::failed);
    EXPECT_EQ(forgot.lines, std::vector<std::string>{"cannot read " + failed_read});
  }
  dosfs::set_fault_hook({});
  EXPECT_EQ(changed(interrupted, snapshot()), "");
  EXPECT_EQ(begin_next().kind, StepOutcome::Kind::done);
}

}  // namespace
}  // namespace veldrix::msgbase

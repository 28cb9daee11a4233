// A run's transaction on a real folder, with the fault seam recording and failing
// chosen file operations: the order of the writes and syncs, every failure before the
// commit point undone, every one after it leaving the post in place, and the next
// run's recovery from a record left beside the base.
#include "msgbase/transaction.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "msgbase/records.h"
#include "msgbase/transaction_fixture.h"

namespace veldrix::msgbase {

// For the failure messages of tests that compare sizes.
void PrintTo(const BaseSizes& sizes, std::ostream* out) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    *out << (i == 0 ? "" : ", ") << (sizes[i].exists ? std::to_string(sizes[i].size) : "none");
  }
}

namespace {

// Where the n-th (from 0) operation of `kind` on `path` stands in `seen`, or -1.
long position_of(const std::vector<Operation>& seen, FileOperation kind, const std::string& path,
                 int n = 0) {
  // The n-- stands last in the condition on purpose: the && reaches it only for an operation that
  // matches in kind and path, so n counts matches and not all operations. With n = 1 the first
  // match finds 1 and lowers it to 0, and the second match is returned.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].kind == kind && seen[i].path == path && n-- == 0) return static_cast<long>(i);
  }
  // A missing operation sorts before every real position, so a test that wants it later than
  // something at 0 or above fails rather than passing by chance.
  return -1;
}

// The commit point: the sync of the intent record marked committed, which follows the
// pending record's sync.
long commit_point(const std::vector<Operation>& seen, const std::string& intent) {
  // The 1 counts from 0, so it asks for the second sync of the record. The result is a position in
  // seen_, also from 0, and -1 when the run stopped before that sync.
  return position_of(seen, FileOperation::sync, intent, 1);
}

// Follows one clean post over a missing base and over a ragged one through the recorded
// operations. The order wanted is: pending record synced, base files written and synced, record
// written as committed and synced, queue files removed. A stop at any point then leaves either a
// record telling what to cut back or a post that is wholly on disk.
TEST_F(TransactionTest, ACommitWritesEachBaseFileOnceInOrderAndSyncsThemBeforeItCommits) {
  for (const BaseBefore variant : {BaseBefore::none, BaseBefore::ragged}) {
    SCOPED_TRACE(name_of(variant));
    prepare(variant);
    const Snapshot before = snapshot();
    BaseTransaction transaction(base_, kConference, held_door_);
    const StepOutcome outcome = post_queue(transaction);
    ASSERT_EQ(outcome.kind, StepOutcome::Kind::done);
    EXPECT_TRUE(outcome.lines.empty());

    std::vector<std::string> base_writes;
    for (const Operation& operation : seen_) {
      if (operation.kind == FileOperation::write && is_base_file(operation.path)) {
        base_writes.push_back(operation.path);
      }
    }
    // Comparing whole lists checks the count as well as the order: a .DAT written block by block
    // would appear several times and fail here, even though the final bytes were the same.
    EXPECT_EQ(base_writes, (std::vector<std::string>{base_.dat.host_path, base_.ptr.host_path,
                                                     base_.idx.host_path}));
    const std::string& intent = base_.intent.host_path;
    const long pending_synced = position_of(seen_, FileOperation::sync, intent);
    const long committed = commit_point(seen_, intent);
    const long first_removal = position_of(seen_, FileOperation::remove, path_of(queue_[0]));
    // Asserted and not just expected, because with -1 here the comparisons below would hold for
    // any operation that was found.
    ASSERT_GE(pending_synced, 0);
    EXPECT_GT(position_of(seen_, FileOperation::write, intent, 1), pending_synced);
    // Each base file has its own chain: pending record synced, file written, file synced, record
    // written again. A sync after that second write would let the record claim a commit whose
    // bytes might still be lost.
    for (const BaseFile* file : base_files()) {
      SCOPED_TRACE(file->host_path);
      const long written = position_of(seen_, FileOperation::write, file->host_path);
      const long synced = position_of(seen_, FileOperation::sync, file->host_path);
      EXPECT_GT(written, pending_synced);
      EXPECT_GT(synced, written);
      EXPECT_LT(synced, position_of(seen_, FileOperation::write, intent, 1));
    }
    // Until the commit the queue file is the sole lasting copy of its message, so a removal before
    // that point could not be undone by cutting the base back.
    EXPECT_GT(first_removal, committed);
    EXPECT_GT(position_of(seen_, FileOperation::remove, path_of(queue_[1])), committed);

    EXPECT_EQ(changed(posted_onto(before), snapshot()), "");
    EXPECT_FALSE(queued(1));
    EXPECT_FALSE(queued(2));
    IntentRecord record;
    EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
  }
}

// Runs once without faults to count the operations, then repeats the same post with exactly one of
// them failing, for each operation in turn. The number of the commit point decides which of two
// results is wanted: everything as before, or the whole post in place.
TEST_F(TransactionTest, AFailureBeforeTheCommitPointUndoesEverythingAndOneAfterItKeepsThePost) {
  for (const BaseBefore variant :
       {BaseBefore::none, BaseBefore::ragged, BaseBefore::ragged_without_idx}) {
    prepare(variant);
    {
      BaseTransaction clean(base_, kConference, held_door_);
      ASSERT_EQ(post_queue(clean).kind, StepOutcome::Kind::done);
    }
    const std::size_t operations = seen_.size();
    // Positions count from 0 but the hook numbers operations from 1, hence the + 1. A commit point
    // at position 20 makes operation 21 the last one undone: if the committing sync itself fails,
    // the run still takes the post back, and the first failure that keeps it is operation 22.
    const auto last_undone = static_cast<std::size_t>(commit_point(seen_, base_.intent.host_path) + 1);
    // Without operations after the commit point the second half of the test would check nothing
    // and still pass.
    ASSERT_LT(last_undone, operations);

    for (std::size_t k = 1; k <= operations; ++k) {
      SCOPED_TRACE(std::string(name_of(variant)) + ", operation " + std::to_string(k));
      prepare(variant);
      const Snapshot before = snapshot();
      const BaseSizes sizes_before = sizes_on_disk();
      StepOutcome outcome;
      {
        BaseTransaction transaction(base_, kConference, held_door_);
        // Just operation k fails. What comes after it, the rollback included, goes through, which
        // is why no line below may speak of something it could not undo.
        outcome = post_queue(transaction, [k](std::size_t n, const Operation&) {
          return n == k ? kFault : 0;
        });
        // Shows that the faulted operation was reached, and guards the index k - 1 in the trace
        // line that follows.
        ASSERT_GE(seen_.size(), k);
        SCOPED_TRACE(std::string(dosfs::operation_name(seen_[k - 1].kind)) + " " + seen_[k - 1].path);
        // Past the commit point the message is in the base for good, so the run counts as done
        // although an operation failed. Reporting a failure here would suggest that nothing was
        // posted.
        if (k > last_undone) {
          EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
          EXPECT_EQ(changed(posted_onto(before), snapshot()), "");
          continue;
        }
        EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
        ASSERT_EQ(outcome.lines.size(), 1u);
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // a prefix.
        EXPECT_EQ(outcome.lines[0].rfind(std::string("cannot post ") + kQueueName, 0), 0u)
            << outcome.lines[0];
        EXPECT_NE(outcome.lines[0].find(std::strerror(kFault)), std::string::npos) << outcome.lines[0];
        EXPECT_EQ(outcome.lines[0].find("could not undo"), std::string::npos) << outcome.lines[0];
        EXPECT_FALSE(transaction.removal_failed());
      }
      EXPECT_EQ(changed(before, snapshot()), "");
      EXPECT_TRUE(queued(1));
      EXPECT_TRUE(queued(2));
      // The failed run must leave nothing for its successor to do: begin succeeds without a line
      // about recovery and measures the sizes from before the failure. The front() is evaluated
      // just when the expectation fails, and then there is a line to show.
      BaseTransaction next(base_, kConference, held_door_);
      const StepOutcome begun = next.begin(false);
      EXPECT_EQ(begun.kind, StepOutcome::Kind::done);
      EXPECT_TRUE(begun.lines.empty()) << begun.lines.front();
      EXPECT_EQ(next.sizes(), sizes_before);
    }
  }
}

// The failure at operation k, and then every cutting back and removal of a base file:
// the line names what was left changed, and the next run cuts it back.
TEST_F(TransactionTest, AFailingRollbackNamesTheFilesItLeftChangedAndTheNextRunCutsThemBack) {
  // The two variants need different ways of undoing: files that were not there before have to be
  // removed, while the ragged ones are cut to their old length. The hook below blocks both.
  for (const BaseBefore variant : {BaseBefore::none, BaseBefore::ragged}) {
    prepare(variant);
    {
      BaseTransaction clean(base_, kConference, held_door_);
      ASSERT_EQ(post_queue(clean).kind, StepOutcome::Kind::done);
    }
    const auto last_undone = static_cast<std::size_t>(commit_point(seen_, base_.intent.host_path) + 1);

    for (std::size_t k = 1; k <= last_undone; ++k) {
      SCOPED_TRACE(std::string(name_of(variant)) + ", operation " + std::to_string(k));
      prepare(variant);
      const Snapshot before = snapshot();
      std::string left_changed;
      {
        BaseTransaction transaction(base_, kConference, held_door_);
        const StepOutcome outcome =
            post_queue(transaction, [&](std::size_t n, const Operation& operation) {
              // Removals count as undoing for base files alone, so that other removals still go
              // through. Blocking starts after k, so the run reaches operation k exactly as in the
              // clean run that gave last_undone.
              const bool undoing = operation.kind == FileOperation::truncate ||
                                   (operation.kind == FileOperation::remove && is_base_file(operation.path));
              return n == k || (n > k && undoing) ? kFault : 0;
            });
        // Taken before the next run repairs the base. The text is also used word for word in the
        // message wanted below, so changed() has to name and separate the files as the transaction
        // does.
        left_changed = changed(before, snapshot());
        EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
        ASSERT_EQ(outcome.lines.size(), 1u);
        const std::string& line = outcome.lines[0];
        // An early k fails before anything is appended. There is then nothing to undo, and the
        // blocked cuts and removals must not be reported as damage.
        if (left_changed.empty()) {
          EXPECT_EQ(line.find("could not undo"), std::string::npos) << line;
        } else {
          EXPECT_NE(line.find("could not undo the partial post of " + left_changed +
                              ", which the next run cuts back"),
                    std::string::npos)
              << line;
        }
      }
      const StepOutcome recovered = begin_next();
      EXPECT_EQ(recovered.kind, StepOutcome::Kind::done);
      // Recovery speaks up just where it had bytes to cut. In the other cases begin has to succeed
      // as well, but its lines are not checked here.
      if (!left_changed.empty()) {
        ASSERT_EQ(recovered.lines.size(), 1u);
        EXPECT_EQ(recovered.lines[0].rfind("recovered: an interrupted run had posted nothing; cut its own bytes back", 0), 0u) << recovered.lines[0];
      }
      EXPECT_EQ(changed(before, snapshot()), "");
      EXPECT_TRUE(queued(1));
      EXPECT_TRUE(queued(2));
      IntentRecord record;
      EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
    }
  }
}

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

// A committed record asks for no work on the base, just for the removals that were not finished.
// The file's identity decides, not its name: a new message may have taken a name that the record
// lists.
TEST_F(TransactionTest, ACommittedRunsQueueFilesAreRemovedByTheNextBeginUnlessReplaced) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  // The sizes before do not matter once committed.
  leave_record(IntentState::committed, plan_queue({}), {entry_of(queue_[0], 1, false), entry_of(queue_[1], 2, false)});
  // Removing the file and making it anew gives the same name to a different file, which no longer
  // matches the identity in the record.
  fs::remove(path_of(queue_[1]));
  const QueuedFile replaced = queue_file(2, "a new message in its place");

  BaseTransaction transaction(base_, kConference, held_door_);
  const StepOutcome outcome = transaction.begin(false);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(testing::read_text(path_of(replaced)), "a new message in its place\r\n");
  // Had the new file been taken for the recorded one, the run would skip it and its message would
  // be lost.
  EXPECT_FALSE(transaction.posted_earlier(replaced.identity));
  EXPECT_EQ(changed(before, snapshot()), "");
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
}

// Recovery may cut a tail that is wholly the run's own. Once the board has appended behind it,
// cutting to the old size would take the caller's message too, so the run either goes on, when
// none of its own bytes are there, or refuses and leaves the choice to the operator.
TEST_F(TransactionTest, TheBoardsBytesAfterAnInterruptedRunAreNeverCut) {
  // What the board appends: a caller's message of its own.
  RunPlan board_post({});
  OutgoingMessage caller = message_of(3);
  caller.from_name = "A Caller";
  // A changed byte in each block, like the other sender above, sets the caller's message apart
  // from the test's usual ones, so that it is not mistaken for bytes of the run.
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
    // In the second case the .DAT grows from 384 to 640 bytes with two blocks of the run, and the
    // caller's message starts there. In the first case nothing is added and it starts at 384,
    // where the run would have begun.
    append_to(base_.dat, plan.blocks().first(c.ours_in_dat));
    append_to(base_.dat, board_post.blocks());
    append_to(base_.ptr, board_post.headers());
    append_to(base_.idx, board_post.index_records());
    const Snapshot found = snapshot();
    const Bytes record_left = read_file(base_.intent.host_path);

    const StepOutcome outcome = begin_next();
    EXPECT_EQ(changed(found, snapshot()), "") << "the board's message is whole";
    EXPECT_TRUE(queued(1) && queued(2));
    // None of the bytes behind the old end are the run's, so there is nothing to take back: the
    // record can be cleared and the run goes on.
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
    // The refusal must leave the record alone, or the next run would start as if nothing had
    // happened.
    EXPECT_EQ(read_file(base_.intent.host_path), record_left);

    // Forgetting drops the record and touches neither the base nor the queue. The queue files stay
    // and will be posted from the start, which is why the line warns of messages that appear
    // twice. The begin at the end shows that the refusal is gone.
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
    // Has to come before the plan is made, because the plan numbers its message and blocks from
    // the sizes that begin measured.
    ASSERT_EQ(transaction.begin(false).kind, StepOutcome::Kind::done);
    RunPlan plan(transaction.sizes());
    ASSERT_TRUE(plan.add(message_of(3), settings_, kNow));
    // This test commits its plan directly instead of through post_queue, so it fills planned_
    // itself for posted_onto() to build the expected files from.
    planned_ = {Bytes(plan.blocks().begin(), plan.blocks().end()),
                Bytes(plan.headers().begin(), plan.headers().end()),
                Bytes(plan.index_records().begin(), plan.index_records().end())};
    // The record as it stands once every append is on disk, just before the commit.
    watch([&](std::size_t, const Operation& operation) {
      // The .IDX is the last of the three files to be written, and the record is not marked
      // committed until they are synced, so at this sync the record still reads as pending while
      // all the appends are made.
      if (operation.kind == FileOperation::sync && operation.path == base_.idx.host_path) {
        pending = read_file(base_.intent.host_path);
      }
      return 0;
    });
    const StepOutcome outcome = transaction.commit(plan, {}, "the notice");
    // Left in place, the hook could overwrite the saved record when a later run syncs the .IDX.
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
    // Each round rebuilds the moment of the kill, since the round before has cut the base back and
    // cleared the record. Snapshots and base_files() share one order, so index i means the same
    // file in both.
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

TEST_F(TransactionTest, AFileThatCannotBeRemovedIsNotPostedAgainAndGoesOnceItCan) {
  prepare(BaseBefore::ragged);
  const std::string stuck = held_door_.path_of(queue_[0].name);
  // Takes kind and path without the operation's number, so the same rule serves as the fault hook
  // itself and, wrapped in a lambda, as the one for post_queue.
  const auto refuse_removal = [&](FileOperation kind, const std::string& path) {
    return kind == FileOperation::remove && path == stuck ? EACCES : 0;
  };
  {
    BaseTransaction transaction(base_, kConference, held_door_);
    const StepOutcome outcome = post_queue(transaction, [&](std::size_t, const Operation& operation) {
      return refuse_removal(operation.kind, operation.path);
    });
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
    EXPECT_TRUE(transaction.removal_failed());
    ASSERT_EQ(outcome.lines.size(), 1u);
    const std::string& line = outcome.lines[0];
    for (const std::string& part : {stuck, std::string("message 3"), std::string(std::strerror(EACCES)),
                                   std::string("will not be posted again")}) {
      EXPECT_NE(line.find(part), std::string::npos) << line << "\nlacks: " << part;
    }
  }
  EXPECT_TRUE(queued(1));
  EXPECT_FALSE(queued(2));
  IntentRecord record;
  // The record stays behind for the sake of the one file left. Its entry is now marked as posted
  // earlier, which is what keeps the next run from posting message 3 again, while the removed file
  // has dropped out.
  ASSERT_EQ(intent_record(record), IntentFile::Reading::sound);
  EXPECT_EQ(record.state, IntentState::committed);
  ASSERT_EQ(record.folders.size(), 1u);
  ASSERT_EQ(record.folders[0].entries.size(), 1u);
  EXPECT_EQ(held_door_.path_of(record.folders[0].entries[0].name), stuck);
  EXPECT_EQ(record.folders[0].entries[0].message_number, 3u);
  EXPECT_TRUE(record.folders[0].entries[0].posted_earlier);

  dosfs::set_fault_hook(refuse_removal);
  {
    BaseTransaction still_stuck(base_, kConference, held_door_);
    EXPECT_EQ(still_stuck.begin(false).kind, StepOutcome::Kind::done);
    // A second refusal changes nothing: the run itself may go on, and the file stays known as
    // posted for as long as it cannot be removed.
    EXPECT_TRUE(still_stuck.posted_earlier(queue_[0].identity));
    EXPECT_TRUE(still_stuck.removal_failed());
  }
  dosfs::set_fault_hook({});
  EXPECT_TRUE(queued(1));

  BaseTransaction removable(base_, kConference, held_door_);
  EXPECT_EQ(removable.begin(false).kind, StepOutcome::Kind::done);
  EXPECT_FALSE(removable.removal_failed());
  // With the file gone there is nothing left to hold back, so its identity is forgotten along with
  // the record.
  EXPECT_FALSE(removable.posted_earlier(queue_[0].identity));
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
}

// Each of `paths` with the chance `one_in` to 1 of being taken.
std::set<std::string> some_of(const std::vector<std::string>& paths, unsigned one_in, std::mt19937& random) {
  // One number is drawn for each path, taken or not, so a seed and an order of paths give the same
  // choice on each run. A one_in of 0 would divide by zero. The set sorts by path, which is not
  // the queue's order.
  std::set<std::string> taken;
  for (const std::string& path : paths) {
    if (random() % one_in == 0) taken.insert(path);
  }
  return taken;
}

// A long queue is removed on several threads at once: removals that fail anywhere in
// that batch are each said, recorded in the queue's order and never posted again, and
// the next runs finish them, whichever fail once more.
TEST_F(TransactionTest, RemovalsFailingAnywhereInAParallelBatchAreEachRecordedAndFinishedLater) {
  // Three times the least number of removals that goes to threads, so the batch is sure to be a
  // parallel one.
  constexpr int kFiles = 3 * static_cast<int>(dosfs::kFewestRemovalsOnThreads);
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    prepare(BaseBefore::ragged);
    queue_.clear();
    std::vector<std::string> paths;
    for (int n = 1; n <= kFiles; ++n) {
      queue_.push_back(queue_file(n, "message " + std::to_string(n)));
      paths.push_back(held_door_.path_of(queue_.back().name));
    }
    std::mt19937 random(seed);
    const std::set<std::string> failing = some_of(paths, 4, random);
    const auto fail_those = [](const std::set<std::string>& those) {
      // Holds a reference to the set, which must outlive the hook. Removals may call it from
      // several threads at once; that works without a lock because it just reads the set.
      return [&those](FileOperation kind, const std::string& path) {
        return kind == FileOperation::remove && those.count(path) > 0 ? EACCES : 0;
      };
    };
    const Snapshot before = snapshot();
    {
      BaseTransaction transaction(base_, kConference, held_door_);
      const StepOutcome outcome = post_queue(transaction, [&](std::size_t, const Operation& operation) {
        return fail_those(failing)(operation.kind, operation.path);
      });
      EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
      EXPECT_EQ(transaction.removal_failed(), !failing.empty());
      std::vector<std::string> said;
      // The expected lines follow the queue, whichever thread finished first. Two messages were
      // there before, so paths[0] was posted as message 3 and paths[i] as 3 + i.
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (failing.count(paths[i]) == 0) continue;
        said.push_back("cannot remove " + paths[i] + " (posted as message " + std::to_string(3 + i) +
                       "): " + dosfs::error_text(EACCES) + "; it will not be posted again");
      }
      EXPECT_EQ(outcome.lines, said);
    }
    const Snapshot posted = snapshot();
    EXPECT_EQ(changed(posted_onto(before), posted), "") << "each message posted once";

    // What stays is recorded as the earlier run's, in the queue's order.
    const auto expect_recorded = [&](const std::set<std::string>& left) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(fs::exists(paths[i]), left.count(paths[i]) > 0) << paths[i];
      }
      IntentRecord record;
      const IntentFile::Reading reading = intent_record(record);
      if (left.empty()) {
        EXPECT_EQ(reading, IntentFile::Reading::clear);
        return;
      }
      ASSERT_EQ(reading, IntentFile::Reading::sound);
      EXPECT_EQ(record.state, IntentState::committed);
      ASSERT_EQ(record.folders.size(), 1u);
      std::vector<std::string> recorded, in_queue_order;
      for (const QueueEntry& entry : record.folders[0].entries) {
        recorded.push_back(held_door_.path_of(entry.name));
        EXPECT_TRUE(entry.posted_earlier);
        // File numbers start at 1 and message numbers at 3: file 1 is message 3, file 5 is message
        // 7.
        EXPECT_EQ(entry.message_number, static_cast<std::uint32_t>(2 + entry.file_number));
      }
      // Built by walking paths and not the set, which would put a name ending in .10 before one
      // ending in .2.
      for (const std::string& path : paths) {
        if (left.count(path) > 0) in_queue_order.push_back(path);
      }
      EXPECT_EQ(recorded, in_queue_order);
    };
    expect_recorded(failing);

    // The next run tries them again, and some of them fail once more.
    std::vector<std::string> failed(failing.begin(), failing.end());
    // Drawn from the files that failed before, so it names none that is already gone; about half
    // of them are refused a second time.
    const std::set<std::string> again = some_of(failed, 2, random);
    dosfs::set_fault_hook(fail_those(again));
    {
      BaseTransaction next(base_, kConference, held_door_);
      const StepOutcome begun = next.begin(false);
      EXPECT_EQ(begun.kind, StepOutcome::Kind::done);
      EXPECT_EQ(begun.lines.size(), again.size());
      EXPECT_EQ(next.removal_failed(), !again.empty());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(next.posted_earlier(queue_[i].identity), again.count(paths[i]) > 0) << paths[i];
      }
    }
    // Cleared before the third run, which must be able to remove the rest, and before the set it
    // refers to goes out of scope.
    dosfs::set_fault_hook({});
    expect_recorded(again);

    EXPECT_EQ(begin_next().kind, StepOutcome::Kind::done);
    expect_recorded({});
    EXPECT_EQ(changed(posted, snapshot()), "") << "nothing posted again";
  }
}

}  // namespace
}  // namespace veldrix::msgbase

namespace veldrix::msgbase {
namespace {

// A plan made by another program from the sizes it saw (the DOS program plans in one
// step and commits in another): the board posted in between, so the commit must move
// the plan behind the board's message, its record naming the plan as it then stands.
TEST_F(TransactionTest, APlanMadeFromOlderSizesIsMovedBehindTheBoardsPostBeforeItIsCommitted) {
  prepare(BaseBefore::none);
  RunPlan board_post({});
  ASSERT_TRUE(board_post.add(message_of(3), settings_, kNow));
  append_to(base_.dat, board_post.blocks());
  append_to(base_.ptr, board_post.headers());
  append_to(base_.idx, board_post.index_records());
  RunPlan plan = plan_queue(BaseSizes{});  // as the planning step saw the base: empty
  BaseTransaction transaction(base_, kConference, held_door_);
  ASSERT_EQ(transaction.begin(false).kind, StepOutcome::Kind::done);
  ASSERT_EQ(transaction.commit(plan, queue_, kQueueName).kind, StepOutcome::Kind::done);
  ASSERT_EQ(plan.messages().size(), 2u);
  EXPECT_EQ(plan.messages()[0].number, 2u);
  EXPECT_EQ(plan.messages()[0].first_block, 4u) << "after the board's three blocks and its zero block";
  const Bytes ptr = read_file(base_.ptr.host_path);
  ASSERT_EQ(ptr.size(), 3 * kHeaderSize);
  EXPECT_EQ(get_u32(std::span(ptr).subspan(kHeaderSize), header::kMessageNumber), 2u);
  EXPECT_EQ(get_u16(std::span(ptr).subspan(kHeaderSize), header::kFirstBlock), 4u);
  EXPECT_EQ(read_file(base_.idx.host_path).size(), 3 * kIndexSize);
  EXPECT_FALSE(queued(1) || queued(2));
}

// After a failed sync of the door folder nothing of the removals may be on disk: the
// files stay recorded as posted, so that when a power cut brings them back the next run
// removes them again instead of posting them twice.
TEST_F(TransactionTest, AFailedSyncOfTheDoorFolderKeepsTheRemovalsRecordedForTheNextRun) {
  prepare(BaseBefore::none);
  const testing::TempDir stash;  // the same files, for a power cut to give back
  for (const QueuedFile& file : queue_) fs::create_hard_link(path_of(file), stash / file.name);
  BaseTransaction transaction(base_, kConference, held_door_);
  const StepOutcome outcome = post_queue(transaction, [&](std::size_t, const Operation& operation) {
    return operation.kind == FileOperation::sync && operation.path == held_door_.path() ? kFault : 0;
  });
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  EXPECT_TRUE(transaction.removal_failed());
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_NE(outcome.lines[0].find("cannot sync"), std::string::npos) << outcome.lines[0];
  EXPECT_NE(outcome.lines[0].find("the next run removes them again"), std::string::npos) << outcome.lines[0];
  IntentRecord record;
  ASSERT_EQ(intent_record(record), IntentFile::Reading::sound);
  EXPECT_EQ(record.state, IntentState::committed);
  ASSERT_EQ(record.folders.size(), 1u);
  EXPECT_EQ(record.folders[0].entries.size(), 2u);

  for (const QueuedFile& file : queue_) fs::create_hard_link(stash / file.name, path_of(file));
  const Snapshot posted = snapshot();
  const StepOutcome next = begin_next();
  EXPECT_EQ(next.kind, StepOutcome::Kind::done);
  EXPECT_FALSE(queued(1) || queued(2)) << "removed again, not posted again";
  EXPECT_EQ(changed(posted, snapshot()), "");
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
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


// The board posting at the very moment of the commit, just before one of the run's
// appends: the file then does not end where the plan does. Where the run's bytes are
// the last in every file it wrote, read back and compared, it cuts them, moves behind
// the board's message and commits; where the board's follow its own, it cuts nothing
// of theirs and says so.
TEST_F(TransactionTest, ABoardPostDuringTheAppendsIsToldByTheFilesEndAndTheRunsBytesByReadingThemBack) {
  RunPlan board_post({});
  OutgoingMessage caller = message_of(3);
  caller.from_name = "A Caller";
  ASSERT_TRUE(board_post.add(caller, settings_, kNow));
  const struct {
    const char* name;
    const BaseFile* posted_before;  // the run's append the board's post comes just before
    bool committed;
  } cases[] = {
      {"before the run's blocks", &base_.dat, true},
      {"after the run's blocks, before its headers", &base_.ptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(BaseBefore::none);
    bool board_posted = false;
    BaseTransaction transaction(base_, kConference, held_door_);
    const StepOutcome outcome = post_queue(transaction, [&](std::size_t, const Operation& operation) {
      if (!board_posted && operation.kind == FileOperation::write && operation.path == c.posted_before->host_path) {
        board_posted = true;
        append_to(base_.dat, board_post.blocks());
        append_to(base_.ptr, board_post.headers());
        append_to(base_.idx, board_post.index_records());
      }
      return 0;
    });
    ASSERT_TRUE(board_posted);
    const Bytes ptr = read_file(base_.ptr.host_path);
    ASSERT_GE(ptr.size(), kHeaderSize);
    EXPECT_TRUE(std::equal(board_post.headers().begin(), board_post.headers().end(), ptr.begin()))
        << "the board's header stays first";
    if (c.committed) {
      EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
      EXPECT_EQ(ptr.size(), 3 * kHeaderSize);
      EXPECT_EQ(get_u32(std::span(ptr).subspan(kHeaderSize), header::kMessageNumber), 2u);
      EXPECT_EQ(read_file(base_.idx.host_path).size(), 3 * kIndexSize);
      EXPECT_FALSE(queued(1) || queued(2));
      continue;
    }
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_NE(outcome.lines[0].find("another writer's bytes follow it"), std::string::npos) << outcome.lines[0];
    EXPECT_EQ(ptr.size(), kHeaderSize) << "its own header cut, the board's kept";
    const Bytes dat = read_file(base_.dat.host_path);
    EXPECT_TRUE(std::equal(board_post.blocks().begin(), board_post.blocks().end(),
                           dat.end() - static_cast<std::ptrdiff_t>(board_post.blocks().size())))
        << "the board's blocks after the run's stay";
    EXPECT_TRUE(queued(1) && queued(2));
  }
}


// The board caught between its files during the commit (its header written, its index
// record not yet): the run undoes its own bytes and will not append behind a base whose
// headers and index records differ in number.
TEST_F(TransactionTest, ABoardPostCaughtBetweenItsFilesIsNeverAppendedBehind) {
  RunPlan board_post({});
  ASSERT_TRUE(board_post.add(message_of(1), settings_, kNow));
  prepare(BaseBefore::none);
  bool board_posted = false;
  BaseTransaction transaction(base_, kConference, held_door_);
  const StepOutcome outcome = post_queue(transaction, [&](std::size_t, const Operation& operation) {
    if (!board_posted && operation.kind == FileOperation::write && operation.path == base_.ptr.host_path) {
      board_posted = true;
      append_to(base_.ptr, board_post.headers());
    }
    return 0;
  });
  ASSERT_TRUE(board_posted);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_NE(outcome.lines[0].find("veldrix-base repair 5"), std::string::npos) << outcome.lines[0];
  EXPECT_EQ(read_file(base_.ptr.host_path).size(), kHeaderSize) << "the board's header alone";
  EXPECT_FALSE(fs::exists(base_.idx.host_path));
  EXPECT_TRUE(queued(1) && queued(2));
}

}  // namespace
}  // namespace veldrix::msgbase

// A run's commit on a real folder, with the fault seam recording and failing chosen
// file operations: the order of the writes and syncs, every failure before the commit
// point undone, every one after it leaving the post in place, and a board posting
// during the commit.
#include "msgbase/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "msgbase/records.h"

#include "msgbase/transaction_fixture.h"

namespace veldrix::msgbase {
namespace {

// Where the n-th (from 0) operation of `kind` on `path` stands in `seen`, or -1.
long position_of(const std::vector<Operation>& seen, FileOperation kind, const std::string& path,
                 int n = 0) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].kind == kind && seen[i].path == path && n-- == 0) return static_cast<long>(i);
  }
  return -1;
}

// The commit point: the sync of the intent record marked committed, which follows the
// pending record's sync.
long commit_point(const std::vector<Operation>& seen, const std::string& intent) {
  return position_of(seen, FileOperation::sync, intent, 1);
}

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
    EXPECT_EQ(base_writes, (std::vector<std::string>{base_.dat.host_path, base_.ptr.host_path,
                                                     base_.idx.host_path}));
    const std::string& intent = base_.intent.host_path;
    const long pending_synced = position_of(seen_, FileOperation::sync, intent);
    const long committed = commit_point(seen_, intent);
    const long first_removal = position_of(seen_, FileOperation::remove, path_of(queue_[0]));
    ASSERT_GE(pending_synced, 0);
    EXPECT_GT(position_of(seen_, FileOperation::write, intent, 1), pending_synced);
    for (const BaseFile* file : base_files()) {
      SCOPED_TRACE(file->host_path);
      const long written = position_of(seen_, FileOperation::write, file->host_path);
      const long synced = position_of(seen_, FileOperation::sync, file->host_path);
      EXPECT_GT(written, pending_synced);
      EXPECT_GT(synced, written);
      EXPECT_LT(synced, position_of(seen_, FileOperation::write, intent, 1));
    }
    EXPECT_GT(first_removal, committed);
    EXPECT_GT(position_of(seen_, FileOperation::remove, path_of(queue_[1])), committed);

    EXPECT_EQ(changed(posted_onto(before), snapshot()), "");
    EXPECT_FALSE(queued(1));
    EXPECT_FALSE(queued(2));
    IntentRecord record;
    EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
  }
}

TEST_F(TransactionTest, AFailureBeforeTheCommitPointUndoesEverythingAndOneAfterItKeepsThePost) {
  for (const BaseBefore variant :
       {BaseBefore::none, BaseBefore::ragged, BaseBefore::ragged_without_idx}) {
    prepare(variant);
    {
      BaseTransaction clean(base_, kConference, held_door_);
      ASSERT_EQ(post_queue(clean).kind, StepOutcome::Kind::done);
    }
    const std::size_t operations = seen_.size();
    const auto last_undone = static_cast<std::size_t>(commit_point(seen_, base_.intent.host_path) + 1);
    ASSERT_LT(last_undone, operations);

    for (std::size_t k = 1; k <= operations; ++k) {
      SCOPED_TRACE(std::string(name_of(variant)) + ", operation " + std::to_string(k));
      prepare(variant);
      const Snapshot before = snapshot();
      const BaseSizes sizes_before = sizes_on_disk();
      StepOutcome outcome;
      {
        BaseTransaction transaction(base_, kConference, held_door_);
        outcome = post_queue(transaction, [k](std::size_t n, const Operation&) {
          return n == k ? kFault : 0;
        });
        ASSERT_GE(seen_.size(), k);
        SCOPED_TRACE(std::string(dosfs::operation_name(seen_[k - 1].kind)) + " " + seen_[k - 1].path);
        if (k > last_undone) {
          EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
          EXPECT_EQ(changed(posted_onto(before), snapshot()), "");
          continue;
        }
        EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
        ASSERT_EQ(outcome.lines.size(), 1u);
        EXPECT_EQ(outcome.lines[0].rfind(std::string("cannot post ") + kQueueName, 0), 0u)
            << outcome.lines[0];
        EXPECT_NE(outcome.lines[0].find(std::strerror(kFault)), std::string::npos) << outcome.lines[0];
        EXPECT_EQ(outcome.lines[0].find("could not undo"), std::string::npos) << outcome.lines[0];
        EXPECT_FALSE(transaction.removal_failed());
      }
      EXPECT_EQ(changed(before, snapshot()), "");
      EXPECT_TRUE(queued(1));
      EXPECT_TRUE(queued(2));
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
              const bool undoing = operation.kind == FileOperation::truncate ||
                                   (operation.kind == FileOperation::remove && is_base_file(operation.path));
              return n == k || (n > k && undoing) ? kFault : 0;
            });
        left_changed = changed(before, snapshot());
        EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
        ASSERT_EQ(outcome.lines.size(), 1u);
        const std::string& line = outcome.lines[0];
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

// A plan made by another program from the sizes it saw (the DOS program plans in one
// step and commits in another): the board posted in between, so the commit must move
// the plan behind the board's message, its record naming the plan as it then stands.
TEST_F(TransactionTest, APlanMadeFromOlderSizesIsMovedBehindTheBoardsPostBeforeItIsCommitted) {
  prepare(BaseBefore::none);
  post_as_board(3);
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

// The same, but someone cut the base since the plan was made: a plan is never moved
// onto what is left of a file, and nothing is posted.
TEST_F(TransactionTest, APlanMadeBeforeTheBaseWasCutIsRefusedNotMovedOntoWhatIsLeft) {
  prepare(BaseBefore::none);
  post_as_board(3);
  RunPlan plan = plan_queue(sizes_on_disk());
  fs::resize_file(base_.dat.host_path, kBlockSize);
  const Snapshot cut = snapshot();
  BaseTransaction transaction(base_, kConference, held_door_);
  ASSERT_EQ(transaction.begin(false).kind, StepOutcome::Kind::done);
  const StepOutcome outcome = transaction.commit(plan, queue_, kQueueName);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{std::string("cannot post ") + kQueueName + ": " +
                                                    base_.dat.shown() + " is smaller than the run found "
                                                    "it (512 bytes): someone else cut it"});
  EXPECT_EQ(changed(cut, snapshot()), "");
  EXPECT_TRUE(queued(1) && queued(2));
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

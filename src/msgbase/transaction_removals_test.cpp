// The queue's removals after a commit: a file that cannot be removed is recorded and
// never posted again, failures anywhere in a parallel batch, and a failed sync of the
// door folder, each finished by a later run.
#include "msgbase/transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgbase/transaction_fixture.h"

namespace veldrix::msgbase {
namespace {

TEST_F(TransactionTest, AFileThatCannotBeRemovedIsNotPostedAgainAndGoesOnceItCan) {
  prepare(BaseBefore::ragged);
  const std::string stuck = held_door_.path_of(queue_[0].name);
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
    EXPECT_TRUE(still_stuck.posted_earlier(queue_[0].identity));
    EXPECT_TRUE(still_stuck.removal_failed());
  }
  dosfs::set_fault_hook({});
  EXPECT_TRUE(queued(1));

  BaseTransaction removable(base_, kConference, held_door_);
  EXPECT_EQ(removable.begin(false).kind, StepOutcome::Kind::done);
  EXPECT_FALSE(removable.removal_failed());
  EXPECT_FALSE(removable.posted_earlier(queue_[0].identity));
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(intent_record(record), IntentFile::Reading::clear);
}

// Each of `paths` with the chance `one_in` to 1 of being taken.
std::set<std::string> some_of(const std::vector<std::string>& paths, unsigned one_in, std::mt19937& random) {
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
        EXPECT_EQ(entry.message_number, static_cast<std::uint32_t>(2 + entry.file_number));
      }
      for (const std::string& path : paths) {
        if (left.count(path) > 0) in_queue_order.push_back(path);
      }
      EXPECT_EQ(recorded, in_queue_order);
    };
    expect_recorded(failing);

    // The next run tries them again, and some of them fail once more.
    std::vector<std::string> failed(failing.begin(), failing.end());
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
    dosfs::set_fault_hook({});
    expect_recorded(again);

    EXPECT_EQ(begin_next().kind, StepOutcome::Kind::done);
    expect_recorded({});
    EXPECT_EQ(changed(posted, snapshot()), "") << "nothing posted again";
  }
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

}  // namespace
}  // namespace veldrix::msgbase

// A run's transaction on a real folder, with the fault seam recording and failing
// chosen file operations: the order of the writes and syncs, every failure before the
// commit point undone, every one after it leaving the post in place, and the next
// run's recovery from a record left beside the base.
#include "msgbase/transaction.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "test_support.h"

namespace veldrix::msgbase {

// For the failure messages of tests that compare sizes.
void PrintTo(const BaseSizes& sizes, std::ostream* out) {
  for (const FileSize* file : {&sizes.ptr, &sizes.idx, &sizes.dat}) {
    *out << (file == &sizes.ptr ? "" : ", ") << (file->exists ? std::to_string(file->size) : "none");
  }
}

namespace {

using dosfs::FileOperation;
using testing::Bytes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr LocalTime kNow{1995, 7, 4, 13, 5};
constexpr std::int16_t kConference = 5;
constexpr int kFault = EIO;
const char* const kQueueName = "SDMSG.1 to SDMSG.2";

struct Operation {
  FileOperation kind;
  std::string path;
};

// What a base folder holds before a run.
enum class BaseBefore { none, ragged, ragged_without_idx };

const char* name_of(BaseBefore base) {
  switch (base) {
    case BaseBefore::none: return "no base yet";
    case BaseBefore::ragged: return "a ragged base";
    case BaseBefore::ragged_without_idx: return "a ragged base without its .IDX";
  }
  return "?";
}

OutgoingMessage message_of(std::size_t blocks) {
  OutgoingMessage message;
  message.from_name = "Door Keeper";
  message.to_name = "All";
  message.subject = "Scores";
  for (std::size_t i = 0; i < blocks; ++i) {
    message.blocks[i][0] = 1;
    message.blocks[i][1] = static_cast<std::uint8_t>('a' + i);
  }
  message.block_count = blocks;
  return message;
}

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() {
    settings_.conference = kConference;
    settings_.message_directory = base_folder_.path().string() + "/";
    dosfs::PathResolver resolver(nullptr);
    base_ = locate_message_base(resolver, settings_);
  }
  ~TransactionTest() override { dosfs::set_fault_hook({}); }

  // .DAT, .PTR and .IDX, in the order a commit writes them.
  std::array<const BaseFile*, 3> base_files() const { return {&base_.dat, &base_.ptr, &base_.idx}; }
  bool is_base_file(const std::string& path) const {
    const auto files = base_files();
    return std::any_of(files.begin(), files.end(),
                       [&](const BaseFile* file) { return file->host_path == path; });
  }

  // Empties both folders, writes the base and queues SDMSG.1 and SDMSG.2.
  void prepare(BaseBefore base) {
    for (const fs::path& folder : {base_folder_.path(), door_.path()}) {
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry);
    }
    // Lengths that are not whole records, as a damaged base may have.
    if (base != BaseBefore::none) {
      write_file(base_.ptr.host_path, Bytes(256 + 7, 0x50));
      write_file(base_.dat.host_path, Bytes(3 * 128 + 5, 0x44));
    }
    if (base == BaseBefore::ragged) write_file(base_.idx.host_path, Bytes(40, 0x49));
    queue_ = {queue_file(1, "first"), queue_file(2, "second")};
  }

  QueuedFile queue_file(int n, const std::string& text) const {
    QueuedFile file{n, (door_ / ("SDMSG." + std::to_string(n))).string(), {}, 0};
    write_file(file.path, text + "\r\n");
    EXPECT_EQ(dosfs::file_identity(file.path, file.identity), 0);
    return file;
  }

  bool queued(int n) const { return fs::exists(queue_[static_cast<std::size_t>(n - 1)].path); }

  // From now on every file operation is recorded in `seen_` and fails with what `fault`
  // says of it (0: it goes ahead), the operations counted from 1.
  void watch(std::function<int(std::size_t n, const Operation&)> fault = {}) {
    seen_.clear();
    dosfs::set_fault_hook([this, fault](FileOperation kind, const std::string& path) {
      seen_.push_back({kind, path});
      return fault ? fault(seen_.size(), seen_.back()) : 0;
    });
  }

  // Begins, plans one message of two blocks for each queued file and commits them
  // with the seam watching commit() alone.
  StepOutcome post_queue(BaseTransaction& transaction,
                         std::function<int(std::size_t, const Operation&)> fault = {}) {
    const StepOutcome begun = transaction.begin(false);
    EXPECT_EQ(begun.kind, StepOutcome::Kind::done);
    EXPECT_TRUE(begun.lines.empty()) << begun.lines.front();
    RunPlan plan(transaction.sizes());
    for (QueuedFile& file : queue_) {
      EXPECT_TRUE(plan.add(message_of(2), settings_, kNow));
      file.message_number = plan.messages().back().number;
    }
    planned_ = {Bytes(plan.blocks().begin(), plan.blocks().end()),
                Bytes(plan.headers().begin(), plan.headers().end()),
                Bytes(plan.index_records().begin(), plan.index_records().end())};
    watch(std::move(fault));
    StepOutcome outcome = transaction.commit(plan, queue_, kQueueName);
    dosfs::set_fault_hook({});
    return outcome;
  }

  StepOutcome begin_next(bool dry_run = false) {
    BaseTransaction transaction(base_, kConference, door_.path().string());
    return transaction.begin(dry_run);
  }

  using Snapshot = std::array<std::optional<Bytes>, 3>;  // as base_files(); none when absent
  Snapshot snapshot() const {
    Snapshot files;
    for (std::size_t i = 0; i < 3; ++i) {
      if (fs::exists(base_files()[i]->host_path)) files[i] = read_file(base_files()[i]->host_path);
    }
    return files;
  }
  // The base as it stands after `before` took the planned appends.
  Snapshot posted_onto(const Snapshot& before) const {
    Snapshot files;
    for (std::size_t i = 0; i < 3; ++i) {
      files[i] = before[i].value_or(Bytes{});
      files[i]->insert(files[i]->end(), planned_[i].begin(), planned_[i].end());
    }
    return files;
  }
  // The files that differ, named as a failure line names them.
  std::string changed(const Snapshot& before, const Snapshot& after) const {
    std::string names;
    for (std::size_t i = 0; i < 3; ++i) {
      if (before[i] != after[i]) names += (names.empty() ? "" : ", ") + base_files()[i]->shown();
    }
    return names;
  }

  BaseSizes sizes_on_disk() const {
    const auto measured = [](const BaseFile& file) {
      std::error_code error;
      const auto size = fs::file_size(file.host_path, error);
      return error ? FileSize{} : FileSize{true, size};
    };
    return {measured(base_.ptr), measured(base_.idx), measured(base_.dat)};
  }

  IntentReading intent_record(IntentRecord& record) const {
    return decode_intent(read_file(base_.intent.host_path), record);
  }
  // The record an interrupted run into the present base would have left.
  void leave_record(IntentState state, const BaseSizes& before, int messages,
                    std::vector<IntentEntry> entries) const {
    IntentRecord record;
    record.state = state;
    record.before = before;
    record.door_folder = door_.path().string();
    record.message_count = messages;
    record.entries = std::move(entries);
    write_file(base_.intent.host_path, encode_intent(record));
  }
  IntentEntry entry_of(const QueuedFile& file, bool posted_earlier) const {
    return {file.file_number, file.path, file.identity, file.message_number, posted_earlier};
  }

  testing::TempDir base_folder_;
  testing::TempDir door_;
  RunSettings settings_;
  MessageBase base_;
  std::vector<QueuedFile> queue_;
  std::array<Bytes, 3> planned_;  // what the last plan appends, as base_files()
  std::vector<Operation> seen_;
};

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
    BaseTransaction transaction(base_, kConference, door_.path().string());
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
    const long first_removal = position_of(seen_, FileOperation::remove, queue_[0].path);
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
    EXPECT_GT(position_of(seen_, FileOperation::remove, queue_[1].path), committed);

    EXPECT_EQ(changed(posted_onto(before), snapshot()), "");
    EXPECT_FALSE(queued(1));
    EXPECT_FALSE(queued(2));
    IntentRecord record;
    EXPECT_EQ(intent_record(record), IntentReading::clear);
  }
}

TEST_F(TransactionTest, AFailureBeforeTheCommitPointUndoesEverythingAndOneAfterItKeepsThePost) {
  for (const BaseBefore variant :
       {BaseBefore::none, BaseBefore::ragged, BaseBefore::ragged_without_idx}) {
    prepare(variant);
    {
      BaseTransaction clean(base_, kConference, door_.path().string());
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
        BaseTransaction transaction(base_, kConference, door_.path().string());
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
      BaseTransaction next(base_, kConference, door_.path().string());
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
      BaseTransaction clean(base_, kConference, door_.path().string());
      ASSERT_EQ(post_queue(clean).kind, StepOutcome::Kind::done);
    }
    const auto last_undone = static_cast<std::size_t>(commit_point(seen_, base_.intent.host_path) + 1);

    for (std::size_t k = 1; k <= last_undone; ++k) {
      SCOPED_TRACE(std::string(name_of(variant)) + ", operation " + std::to_string(k));
      prepare(variant);
      const Snapshot before = snapshot();
      std::string left_changed;
      {
        BaseTransaction transaction(base_, kConference, door_.path().string());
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
        EXPECT_EQ(recovered.lines[0].rfind("recovered: an interrupted run had posted nothing; cut the base back", 0), 0u) << recovered.lines[0];
      }
      EXPECT_EQ(changed(before, snapshot()), "");
      EXPECT_TRUE(queued(1));
      EXPECT_TRUE(queued(2));
      IntentRecord record;
      EXPECT_EQ(intent_record(record), IntentReading::clear);
    }
  }
}

TEST_F(TransactionTest, AnInterruptedRunsAppendsAreCutBackByTheNextBegin) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  const BaseSizes sizes_before = sizes_on_disk();
  // SDMSG.1 was in the interrupted run; SDMSG.2 an earlier run had posted.
  queue_[1].message_number = 2;
  leave_record(IntentState::pending, sizes_before, 1,
               {entry_of(queue_[0], false), entry_of(queue_[1], true)});
  const Bytes record_left = read_file(base_.intent.host_path);
  const Bytes appended(256, 0x77);
  for (const BaseFile* file : base_files()) {
    Bytes grown = read_file(file->host_path);
    grown.insert(grown.end(), appended.begin(), appended.begin() + (file == &base_.idx ? 16 : 256));
    write_file(file->host_path, grown);
  }
  const Snapshot interrupted = snapshot();

  {
    BaseTransaction dry(base_, kConference, door_.path().string());
    const StepOutcome looked = dry.begin(true);
    EXPECT_EQ(looked.kind, StepOutcome::Kind::done);
    ASSERT_EQ(looked.lines.size(), 1u);
    EXPECT_EQ(looked.lines[0].rfind("dry run: the real run would first cut the base back", 0), 0u)
        << looked.lines[0];
    EXPECT_EQ(dry.sizes(), sizes_before) << "what the real run would post onto";
  }
  EXPECT_EQ(changed(interrupted, snapshot()), "") << "a dry run changes nothing";
  EXPECT_EQ(read_file(base_.intent.host_path), record_left);

  BaseTransaction transaction(base_, kConference, door_.path().string());
  const StepOutcome outcome = transaction.begin(false);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0],
            "recovered: an interrupted run had posted nothing; cut the base back to what it "
            "was before that run");
  EXPECT_EQ(changed(before, snapshot()), "");
  EXPECT_EQ(transaction.sizes(), sizes_before);
  EXPECT_TRUE(queued(1)) << "its message was cut back: it is posted again";
  EXPECT_FALSE(queued(2)) << "posted by an earlier run";
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentReading::clear);
}

TEST_F(TransactionTest, ACommittedRunsQueueFilesAreRemovedByTheNextBeginUnlessReplaced) {
  prepare(BaseBefore::ragged);
  const Snapshot before = snapshot();
  queue_[0].message_number = 3;
  queue_[1].message_number = 4;
  // The sizes before do not matter once committed.
  leave_record(IntentState::committed, {}, 2, {entry_of(queue_[0], false), entry_of(queue_[1], false)});
  fs::remove(queue_[1].path);
  const QueuedFile replaced = queue_file(2, "a new message in its place");

  BaseTransaction transaction(base_, kConference, door_.path().string());
  const StepOutcome outcome = transaction.begin(false);
  EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0], "recovered: an interrupted run had posted its messages; removed what "
                              "was left of its queue");
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(testing::read_text(replaced.path), "a new message in its place\r\n");
  EXPECT_FALSE(transaction.posted_earlier(replaced.identity));
  EXPECT_EQ(changed(before, snapshot()), "");
  IntentRecord record;
  EXPECT_EQ(intent_record(record), IntentReading::clear);
}

TEST_F(TransactionTest, ABaseChangedBeyondWhatTheInterruptedRunCouldHaveAddedIsLeftAlone) {
  struct Case {
    const char* name;
    const BaseFile& file;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"PTR shorter than before", base_.ptr, [](const fs::path& p) { fs::resize_file(p, 256); }},
      {"IDX gone", base_.idx, [](const fs::path& p) { fs::remove(p); }},
      {"DAT longer than one message can make it", base_.dat,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 13 * 128 + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(BaseBefore::ragged);
    leave_record(IntentState::pending, sizes_on_disk(), 1, {entry_of(queue_[0], false)});
    c.change(c.file.host_path);
    const Snapshot found = snapshot();
    const Bytes record_left = read_file(base_.intent.host_path);

    const StepOutcome outcome = begin_next();
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_NE(outcome.lines[0].find("`veldrix-base check 5`"), std::string::npos) << outcome.lines[0];
    EXPECT_NE(outcome.lines[0].find(c.file.host_path), std::string::npos) << outcome.lines[0];
    EXPECT_EQ(changed(found, snapshot()), "");
    EXPECT_EQ(read_file(base_.intent.host_path), record_left);
    EXPECT_TRUE(queued(1));
  }
}

TEST_F(TransactionTest, AFileThatCannotBeRemovedIsNotPostedAgainAndGoesOnceItCan) {
  prepare(BaseBefore::ragged);
  const std::string stuck = queue_[0].path;
  const auto refuse_removal = [&](FileOperation kind, const std::string& path) {
    return kind == FileOperation::remove && path == stuck ? EACCES : 0;
  };
  {
    BaseTransaction transaction(base_, kConference, door_.path().string());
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
  ASSERT_EQ(intent_record(record), IntentReading::sound);
  EXPECT_EQ(record.state, IntentState::committed);
  ASSERT_EQ(record.entries.size(), 1u);
  EXPECT_EQ(record.entries[0].path, stuck);
  EXPECT_EQ(record.entries[0].message_number, 3u);
  EXPECT_TRUE(record.entries[0].posted_earlier);

  dosfs::set_fault_hook(refuse_removal);
  {
    BaseTransaction still_stuck(base_, kConference, door_.path().string());
    EXPECT_EQ(still_stuck.begin(false).kind, StepOutcome::Kind::done);
    EXPECT_TRUE(still_stuck.posted_earlier(queue_[0].identity));
    EXPECT_TRUE(still_stuck.removal_failed());
  }
  dosfs::set_fault_hook({});
  EXPECT_TRUE(queued(1));

  BaseTransaction removable(base_, kConference, door_.path().string());
  EXPECT_EQ(removable.begin(false).kind, StepOutcome::Kind::done);
  EXPECT_FALSE(removable.removal_failed());
  EXPECT_FALSE(removable.posted_earlier(queue_[0].identity));
  EXPECT_FALSE(queued(1));
  EXPECT_EQ(intent_record(record), IntentReading::clear);
}

// Lowers this process's file-size limit for the life of the object, so that a write
// past it comes back short and then fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit lower = old_limit_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  void (*old_handler_)(int);
  rlimit old_limit_{};
};

TEST_F(TransactionTest, AFileSizeLimitMakesTheAppendFailAndEverythingIsRolledBack) {
  // The .DAT runs into the limit halfway through block k of the appends: two
  // messages of two blocks and a zero block each.
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("refused in block " + std::to_string(k));
    prepare(BaseBefore::ragged);
    const Snapshot before = snapshot();
    StepOutcome outcome;
    {
      BaseTransaction transaction(base_, kConference, door_.path().string());
      const ScopedFileSizeLimit limit(before[0]->size() + 128 * k + 64);
      outcome = post_queue(transaction);
    }
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_NE(outcome.lines[0].find(base_.dat.host_path + ": " + std::strerror(EFBIG)),
              std::string::npos)
        << outcome.lines[0];
    EXPECT_EQ(outcome.lines[0].find("could not undo"), std::string::npos) << outcome.lines[0];
    EXPECT_EQ(changed(before, snapshot()), "");
    EXPECT_TRUE(queued(1));
    EXPECT_TRUE(queued(2));
    EXPECT_TRUE(begin_next().lines.empty());
  }
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

unsigned mode_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777u;
}

TEST_F(TransactionTest, NewBaseFilesTakeTheirModeFromTheBoardNotFromTheUmask) {
  struct Case {
    const char* name;
    const char* existing;  // a file in the base folder, or none
    unsigned existing_mode;
    unsigned folder_mode;
    unsigned expected;
  };
  const Case cases[] = {
      {"the conference's .PTR", "SFMSG05.PTR", 0664, 0700, 0664},
      {"another conference's file", "sfmsg12.dat", 0640, 0700, 0640},
      {"the folder's read and write bits", nullptr, 0, 0775, 0664},
      {"a folder for its owner and group", nullptr, 0, 0750, 0640},
  };
  const ScopedUmask umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(BaseBefore::none);
    if (c.existing != nullptr) {
      const fs::path existing = base_folder_ / c.existing;
      write_file(existing, "");
      ASSERT_EQ(::chmod(existing.c_str(), c.existing_mode), 0);
    }
    ASSERT_EQ(::chmod(base_folder_.path().c_str(), c.folder_mode), 0);
    {
      BaseTransaction transaction(base_, kConference, door_.path().string());
      ASSERT_EQ(post_queue(transaction).kind, StepOutcome::Kind::done);
    }
    ASSERT_EQ(::chmod(base_folder_.path().c_str(), 0700), 0);
    for (const BaseFile* file : {&base_.idx, &base_.dat, &base_.intent}) {
      EXPECT_EQ(mode_of(file->host_path), c.expected) << file->host_path;
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

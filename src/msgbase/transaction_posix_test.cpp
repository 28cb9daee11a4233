// The transaction against limits and modes that POSIX alone has: a file-size limit
// (RLIMIT_FSIZE) that stops an append halfway, and the permission bits of new base
// files under a umask.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>

#include "msgbase/transaction_fixture.h"

namespace veldrix::msgbase {
namespace {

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
      BaseTransaction transaction(base_, kConference, held_door_);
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
    locate_base();
    ASSERT_EQ(::chmod(base_folder_.path().c_str(), c.folder_mode), 0);
    {
      BaseTransaction transaction(base_, kConference, held_door_);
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

namespace veldrix::msgbase {
namespace {

// Committed records that name queue files elsewhere than where the run put them, with
// those files' true identities: nothing outside the recorded folder is removed, and a
// folder that is not the recorded one is refused with the way out.
TEST_F(TransactionTest, ARecordNamingAnotherFolderRemovesNothingThere) {
  const testing::TempDir elsewhere;
  const fs::path link = base_folder_.path() / "door-link";
  dosfs::HeldFolder other;
  ASSERT_EQ(other.open(fs::canonical(elsewhere.path()).string()), 0);
  const std::string door_path = held_door_.path();
  struct Case {
    const char* name;
    QueueFolder folder;
    const char* refusal;  // nullptr: the run goes on, acting in its own folder only
  };
  const Case cases[] = {
      {"another folder's identity at the door folder's path", {other.identity(), door_path, {}},
       "is not the folder that was there"},
      {"a link to another folder, with that folder's identity", {other.identity(), link.string(), {}},
       "cannot be opened as a folder"},
      {"another folder's path under the door folder's identity", {held_door_.identity(), other.path(), {}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(BaseBefore::ragged);
    fs::remove(link);
    for (const QueuedFile& file : queue_) fs::copy_file(path_of(file), elsewhere / file.name, fs::copy_options::overwrite_existing);
    fs::create_directory_symlink(elsewhere.path(), link);
    QueueFolder folder = c.folder;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      dosfs::FileIdentity identity;
      ASSERT_EQ(dosfs::file_identity((elsewhere / queue_[i].name).string(), identity), 0);
      folder.entries.push_back({queue_[i].file_number, queue_[i].name, identity, static_cast<std::uint32_t>(i + 1), false});
    }
    IntentRecord record;
    record.state = IntentState::committed;
    record.sequence = 1;
    record.message_count = static_cast<int>(queue_.size());
    record.folders = {folder};
    write_file(base_.intent.host_path, encode_intent(record));

    const StepOutcome outcome = begin_next();
    if (c.refusal != nullptr) {
      EXPECT_EQ(outcome.kind, StepOutcome::Kind::failed);
      ASSERT_EQ(outcome.lines.size(), 1u);
      EXPECT_NE(outcome.lines[0].find(c.refusal), std::string::npos) << outcome.lines[0];
      EXPECT_NE(outcome.lines[0].find("--forget-interrupted-run"), std::string::npos) << outcome.lines[0];
    } else {
      EXPECT_EQ(outcome.kind, StepOutcome::Kind::done);
    }
    for (const QueuedFile& file : queue_) {
      EXPECT_TRUE(fs::exists(elsewhere / file.name)) << file.name;
      EXPECT_TRUE(fs::exists(path_of(file))) << file.name;
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

#include "msgbase/transaction.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <span>
#include <utility>

#include "dosfs/dos_path.h"
#include "dosfs/signals.h"

namespace veldrix::msgbase {
namespace {

constexpr std::size_t kPtr = 0, kIdx = 1, kDat = 2;
// Data before what points at it: the blocks, then the headers, then the index.
constexpr std::size_t kWriteOrder[] = {kDat, kPtr, kIdx};

FileSize& size_of(BaseSizes& sizes, std::size_t i) {
  return i == kPtr ? sizes.ptr : i == kIdx ? sizes.idx : sizes.dat;
}
const FileSize& size_of(const BaseSizes& sizes, std::size_t i) {
  return i == kPtr ? sizes.ptr : i == kIdx ? sizes.idx : sizes.dat;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

BaseTransaction::BaseTransaction(const MessageBase& base, std::int16_t conference,
                                 std::string door_folder)
    : base_(base), conference_(conference), door_folder_(std::move(door_folder)) {}

StepOutcome BaseTransaction::fail(std::string line) {
  StepOutcome outcome;
  outcome.kind = StepOutcome::Kind::failed;
  outcome.lines.push_back(std::move(line));
  return outcome;
}

const BaseFile& BaseTransaction::base_file(std::size_t i) const {
  return i == kPtr ? base_.ptr : i == kIdx ? base_.idx : base_.dat;
}

StepOutcome BaseTransaction::begin(bool dry_run) {
  dry_run_ = dry_run;
  const int lock_error = lock_.acquire(
      base_.folder, kBaseLockWait, dry_run ? dosfs::LockMode::shared : dosfs::LockMode::exclusive);
  if (lock_error == EINTR) return {StepOutcome::Kind::stopped, {}};
  if (lock_error != 0) {
    return fail("cannot lock the message base in " + base_.folder + ": " +
                dosfs::lock_failure_text(lock_error, kBaseLockWait));
  }

  IntentRecord found;
  IntentReading reading = IntentReading::clear;
  const int intent_error = intent_.open_existing(base_.intent.host_path, !dry_run);
  if (intent_error == 0) {
    std::vector<std::uint8_t> bytes;
    if (const int error = intent_.read_all(kMaxIntentSize, bytes)) {
      return fail("cannot read " + base_.intent.shown() + ": " + dosfs::error_text(error));
    }
    reading = decode_intent(bytes, found);
  } else if (intent_error != ENOENT) {
    return fail("cannot open " + base_.intent.shown() + ": " + dosfs::error_text(intent_error));
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const int error = files_[i].open_existing(base_file(i).host_path, !dry_run);
    if (error != 0 && error != ENOENT) {
      return fail("cannot open " + base_file(i).shown() + ": " + dosfs::error_text(error));
    }
    size_of(sizes_, i) = {error == 0, files_[i].size()};
  }
  return recover(reading, found);
}

StepOutcome BaseTransaction::recover(IntentReading reading, const IntentRecord& found) {
  const std::string check_hint =
      "`veldrix-base check " + std::to_string(conference_) + "` shows the base";
  if (reading == IntentReading::clear) return {};
  if (reading == IntentReading::damaged) {
    return fail(base_.intent.shown() + " is damaged: changed nothing; " + check_hint +
                ", and removing " + base_.intent.shown() + " once it is sound lets runs go on");
  }
  StepOutcome outcome;
  if (dry_run_) {
    if (reading == IntentReading::sound && found.state == IntentState::pending) {
      sizes_ = found.before;
      outcome.lines.push_back("dry run: the real run would first cut the base back to what it "
                              "was before an interrupted run");
    } else if (reading == IntentReading::sound) {
      leftovers_ = found.entries;  // removed by the real run, so not posted again
      outcome.lines.push_back("dry run: the real run would first remove the files that an "
                              "earlier run posted, as " + base_.intent.shown() + " records");
    }
    return outcome;
  }
  if (reading == IntentReading::torn) {
    // Cut off while writing its record, before it changed the base: nothing to undo.
    if (const int error = write_state(IntentState::clear)) {
      return fail("cannot clear " + base_.intent.shown() + ": " + dosfs::error_text(error));
    }
    return outcome;
  }

  const std::string names[3] = {base_.ptr.shown(), base_.idx.shown(), base_.dat.shown()};
  const Recovery recovery = decide_recovery(found, sizes_, names);
  if (recovery.action == Recovery::Action::refuse) {
    return fail("an interrupted run's record " + base_.intent.shown() +
                " does not match the base: " + recovery.reason + "; changed nothing; " + check_hint);
  }
  std::vector<IntentEntry> to_remove;
  if (recovery.action == Recovery::Action::cut_back) {
    std::vector<std::string> damaged;
    if (cut_back_to(found.before, damaged) != 0) {
      return fail("cannot cut back an interrupted run's appends to " + joined(damaged) + "; " +
                  check_hint);
    }
    for (const IntentEntry& entry : found.entries) {
      if (entry.posted_earlier) to_remove.push_back(entry);
    }
    outcome.lines.push_back("recovered: an interrupted run had posted nothing; cut the base "
                            "back to what it was before that run");
  } else {
    to_remove = found.entries;
    if (found.message_count > 0) {
      outcome.lines.push_back("recovered: an interrupted run had posted its messages; removed "
                              "what was left of its queue");
    }
  }
  finish_removals(std::move(to_remove), Removals::if_unchanged, outcome.lines);
  return outcome;
}

int BaseTransaction::cut_back_to(const BaseSizes& before, std::vector<std::string>& damaged) {
  bool removed = false;
  std::vector<std::size_t> cut;
  for (const std::size_t i : kWriteOrder) {
    const FileSize& was = size_of(before, i);
    FileSize& now = size_of(sizes_, i);
    // The open file's size counts what a failed write put down, too.
    int error = 0;
    if (!was.exists) {
      if (!files_[i].is_open() && !now.exists) continue;
      files_[i].close();
      error = dosfs::remove_file(base_file(i).host_path);
      if (error == ENOENT) error = 0;
      removed = removed || error == 0;
    } else if (files_[i].is_open() && files_[i].size() != was.size) {
      error = files_[i].cut_back(was.size);
      if (error == 0) cut.push_back(i);
    }
    if (error != 0) {
      damaged.push_back(base_file(i).shown());
      continue;
    }
    now = was;
    created_[i] = false;
  }
  for (const std::size_t i : cut) {
    if (files_[i].sync() != 0) damaged.push_back(base_file(i).shown());
  }
  if (removed && dosfs::sync_folder(base_.folder) != 0) damaged.push_back(base_.folder);
  return damaged.empty() ? 0 : EIO;
}

void BaseTransaction::finish_removals(std::vector<IntentEntry> entries, Removals removals,
                                      std::vector<std::string>& lines) {
  std::vector<IntentEntry> kept;
  std::set<std::string, std::less<>> changed_folders;
  for (IntentEntry& entry : entries) {
    if (removals == Removals::as_read && entry.posted_earlier) {
      kept.push_back(std::move(entry));  // tried, and said, when the run began
      continue;
    }
    int error = 0;
    if (removals == Removals::if_unchanged) {
      dosfs::FileIdentity now;
      error = dosfs::file_identity(entry.path, now);
      if (error == ENOENT || (error == 0 && now != entry.identity)) continue;  // gone, or a new one
    }
    if (error == 0) error = dosfs::remove_file(entry.path);
    if (error == 0 || error == ENOENT) {
      changed_folders.emplace(dosfs::host_folder_of(entry.path));
      continue;
    }
    lines.push_back("cannot remove " + entry.path + " (posted as message " +
                    std::to_string(entry.message_number) + "): " + dosfs::error_text(error) +
                    "; it will not be posted again");
    entry.posted_earlier = true;
    kept.push_back(std::move(entry));
  }
  for (const std::string& folder : changed_folders) {
    if (const int error = dosfs::sync_folder(folder)) {
      lines.push_back("cannot sync " + folder + " after removing posted files: " +
                      dosfs::error_text(error));
    }
  }
  removal_failed_ = removal_failed_ || !kept.empty();
  leftovers_ = std::move(kept);
  if (const int error = record_leftovers()) {
    lines.push_back("cannot update " + base_.intent.shown() + ": " + dosfs::error_text(error) +
                    "; the next run finishes the removals");
  }
}

bool BaseTransaction::posted_earlier(const dosfs::FileIdentity& identity) const {
  return std::any_of(leftovers_.begin(), leftovers_.end(),
                     [&](const IntentEntry& entry) { return entry.identity == identity; });
}

int BaseTransaction::write_record(const IntentRecord& record) {
  if (!intent_.is_open()) {
    bool created = false;
    if (const int error = intent_.open_or_create(base_.intent.host_path, new_file_mode(), created)) {
      return error;
    }
    if (created) {
      if (const int error = dosfs::sync_folder(base_.folder)) return error;
    }
  }
  const std::vector<std::uint8_t> bytes = encode_intent(record);
  if (const int error = intent_.write_at(0, bytes)) return error;
  return intent_.sync();
}

int BaseTransaction::record_leftovers() {
  if (leftovers_.empty()) return write_state(IntentState::clear);
  IntentRecord record;
  record.state = IntentState::committed;
  record.before = sizes_;
  record.door_folder = door_folder_;
  record.entries = leftovers_;
  return write_record(record);
}

int BaseTransaction::write_state(IntentState state) {
  if (!intent_.is_open()) return 0;  // no record, nothing to clear
  const std::uint8_t byte[] = {static_cast<std::uint8_t>(state)};
  if (const int error = intent_.write_at(kIntentStateOffset, byte)) return error;
  return intent_.sync();
}

unsigned BaseTransaction::new_file_mode() {
  if (new_file_mode_) return *new_file_mode_;
  new_file_mode_ = first_fitting_mode();
  return *new_file_mode_;
}

unsigned BaseTransaction::first_fitting_mode() const {
  unsigned mode = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (size_of(sizes_, i).exists && dosfs::permission_bits(base_file(i).host_path, mode)) {
      return mode;
    }
  }
  if (dosfs::sibling_permission_bits(base_.folder, "SFMSG", mode)) return mode;
  if (dosfs::permission_bits(base_.folder, mode)) return mode & 0666u;
  return 0644u;
}

int BaseTransaction::append_all(const RunPlan& plan, const BaseFile*& failed) {
  const std::span<const std::uint8_t> bytes[] = {plan.headers(), plan.index_records(), plan.blocks()};
  for (const std::size_t i : kWriteOrder) {
    failed = &base_file(i);
    FileSize& now = size_of(sizes_, i);
    if (!files_[i].is_open()) {
      if (const int error = files_[i].create(base_file(i).host_path, new_file_mode())) {
        // A create can fail after making the file, which the rollback then removes;
        // one that found a file of that name there made nothing of ours.
        dosfs::FileIdentity left;
        if (error != EEXIST && dosfs::file_identity(base_file(i).host_path, left) == 0) now = {true, 0};
        return error;
      }
      created_[i] = true;
      now = {true, 0};
    }
    const int error = files_[i].append(bytes[i]);
    now = {true, files_[i].size()};  // with what a failed write put down, to be cut back
    if (error != 0) return error;
  }
  return 0;
}

int BaseTransaction::make_durable(const BaseFile*& failed) {
  for (const std::size_t i : kWriteOrder) {
    failed = &base_file(i);
    if (const int error = files_[i].sync()) return error;
  }
  if (created_[kPtr] || created_[kIdx] || created_[kDat]) {
    failed = &base_file(kPtr);
    if (const int error = dosfs::sync_folder(base_.folder)) return error;
  }
  return 0;
}

bool BaseTransaction::rollback(const BaseSizes& before, std::vector<std::string>& damaged) {
  if (cut_back_to(before, damaged) != 0) {
    // The record stays pending, for the next run to cut back: the commit's own write
    // may have marked it committed before the sync after it failed.
    if (write_state(IntentState::pending) != 0) damaged.push_back(base_.intent.shown());
    return false;
  }
  if (record_leftovers() != 0) {
    damaged.push_back(base_.intent.shown());
    return false;
  }
  return true;
}

StepOutcome BaseTransaction::commit(const RunPlan& plan, const std::vector<QueuedFile>& posted,
                                    const std::string& what) {
  if (plan.empty()) return {};
  if (dosfs::stop_signal() != 0) return {StepOutcome::Kind::stopped, {}};
  const BaseSizes before = sizes_;

  IntentRecord record;
  record.state = IntentState::pending;
  record.before = before;
  record.door_folder = door_folder_;
  record.message_count = static_cast<int>(plan.messages().size());
  record.entries = leftovers_;
  for (const QueuedFile& file : posted) {
    record.entries.push_back({file.file_number, file.path, file.identity, file.message_number, false});
  }
  if (const int error = write_record(record)) {
    // The base is as it was. The record goes back to what it said before where it can;
    // else a half-written one reads as torn, which changes nothing.
    record_leftovers();
    return fail("cannot post " + what + ": " + base_.intent.shown() + ": " +
                dosfs::error_text(error));
  }

  const BaseFile* failed = nullptr;
  int error = append_all(plan, failed);
  if (error == 0) error = make_durable(failed);
  // The last moment at which a stop signal still stops the run.
  const bool stopped = error == 0 && dosfs::stop_signal() != 0;
  if (!stopped && error == 0) {
    failed = &base_.intent;
    error = write_state(record.entries.empty() ? IntentState::clear : IntentState::committed);
  }
  if (error != 0 || stopped) {
    std::vector<std::string> damaged;
    const bool undone = rollback(before, damaged);
    if (stopped && undone) return {StepOutcome::Kind::stopped, {}};
    std::string line = stopped ? "stopped while posting " + what
                               : "cannot post " + what + ": " + failed->shown() + ": " +
                                     dosfs::error_text(error);
    if (!undone) {
      line += "; could not undo the partial post of " + joined(damaged) +
              ", which the next run cuts back";
    }
    StepOutcome outcome = fail(line);
    if (stopped) outcome.kind = StepOutcome::Kind::stopped;
    return outcome;
  }

  // The commit point is behind us: the removals are finished whatever comes.
  StepOutcome outcome;
  // The files were read under the folder lock a moment ago, and an earlier run's
  // leftovers were looked at in begin().
  if (!record.entries.empty()) {
    finish_removals(std::move(record.entries), Removals::as_read, outcome.lines);
  }
  return outcome;
}

}  // namespace veldrix::msgbase

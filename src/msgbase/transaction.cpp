#include "msgbase/transaction.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/formatted.h"
#include "dosfs/signals.h"
#include "msgbase/base_shape.h"
#include "msgbase/chunk_sums.h"
#include "msgbase/transaction_text.h"

namespace veldrix::msgbase {
namespace {

// How often the run plans again behind the board's new messages before it gives up.
constexpr int kAttempts = 5;

}  // namespace

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
  return text;
}

BaseTransaction::BaseTransaction(const MessageBase& base, std::int16_t conference,
                                 const dosfs::HeldFolder& door)
    : base_(base),
      base_names_{base.ptr.shown(), base.idx.shown(), base.dat.shown()},
      conference_(conference),
      door_(door),
      journal_(base) {}

StepOutcome BaseTransaction::fail(std::string line) const {
  StepOutcome outcome;
  outcome.kind = StepOutcome::Kind::failed;
  outcome.lines.push_back(std::move(line));
  return outcome;
}

// What a sysop does about a record that the run will not act on.
std::string BaseTransaction::way_out() const { return way_out_text(conference_); }

StepOutcome BaseTransaction::refuse(std::string line) const {
  line.append("; ").append(way_out());
  return fail(std::move(line));
}

std::optional<StepOutcome> BaseTransaction::lock_and_read(dosfs::LockMode mode, IntentFile& found) {
  const int lock_error = lock_.acquire(base_.folder, kBaseLockWait, mode);
  if (lock_error == EINTR) return StepOutcome{StepOutcome::Kind::stopped, {}};
  if (lock_error != 0) {
    return fail(formatted("cannot lock the message base in %s: %s", base_.folder.c_str(),
                          dosfs::lock_failure_text(lock_error, kBaseLockWait).c_str()));
  }
  if (const dosfs::Error error = journal_.read(!dry_run_, found)) {
    // veldrix's own file, never read through a link: what stands there is someone else's.
    const char* advice =
        error == dosfs::kNotRegularFile ? "; changed nothing: remove what stands in its place" : "";
    return fail(formatted("cannot read %s: %s%s", base_.intent.shown().c_str(),
                          dosfs::error_text(error).c_str(), advice));
  }
  return std::nullopt;
}

StepOutcome BaseTransaction::begin(bool dry_run) {
  dry_run_ = dry_run;
  IntentFile found;
  const dosfs::LockMode mode = dry_run ? dosfs::LockMode::shared : dosfs::LockMode::exclusive;
  if (std::optional<StepOutcome> ended = lock_and_read(mode, found)) return std::move(*ended);
  if (std::optional<StepOutcome> ended = open_base_files(!dry_run)) return std::move(*ended);
  return recover(found);
}

std::optional<StepOutcome> BaseTransaction::open_base_files(bool for_writing) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const dosfs::Error error = files_[i].open_existing(base_.file(i).host_path, for_writing);
    if (error && error != ENOENT) {
      return fail(formatted("cannot open %s: %s", base_.file(i).shown().c_str(),
                            dosfs::error_text(error).c_str()));
    }
    sizes_[i] = {!error, files_[i].size()};
  }
  return std::nullopt;
}

dosfs::Failure BaseTransaction::write_record(IntentRecord record) {
  if (!journal_.is_open()) {
    if (dosfs::Failure failure = journal_.open_or_create(new_file_mode())) return failure;
  }
  return journal_.write(record);
}

unsigned BaseTransaction::new_file_mode() {
  if (new_file_mode_) return *new_file_mode_;
  new_file_mode_ = first_fitting_mode();
  return *new_file_mode_;
}

unsigned BaseTransaction::first_fitting_mode() const {
  unsigned mode = 0;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (sizes_[i].exists && dosfs::permission_bits(base_.file(i).host_path, mode)) {
      return mode;
    }
  }
  if (!base_.mode_model.empty() && dosfs::permission_bits(base_.mode_model, mode)) return mode;
  if (dosfs::permission_bits(base_.folder, mode)) return mode & 0666u;
  return 0644u;
}

// ---- commit() -------------------------------------------------------------------------

IntentRecord BaseTransaction::pending_record(const RunPlan& plan,
                                             const std::vector<QueuedFile>& posted) const {
  IntentRecord record;
  record.state = IntentState::pending;
  record.message_count = static_cast<int>(plan.messages().size());
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const FileSize& before = sizes_[i];
    const std::span<const std::uint8_t> bytes = plan.bytes_for(i);
    record.appends[i] = {before, bytes.size(), chunk_sums(before.size, kRecordSizes[i], bytes)};
  }
  record.folders = queue_folders(plan, posted);
  return record;
}

std::vector<QueueFolder> BaseTransaction::queue_folders(const RunPlan& plan,
                                                       const std::vector<QueuedFile>& posted) const {
  std::vector<QueueFolder> folders = leftovers_;
  if (posted.empty()) return folders;
  QueueFolder* own = nullptr;
  for (QueueFolder& queue : folders) {
    if (queue.identity == door_.identity()) own = &queue;
  }
  if (own == nullptr) own = &folders.emplace_back(QueueFolder{door_.identity(), door_.path(), {}});
  for (std::size_t m = 0; m < posted.size(); ++m) {
    const QueuedFile& file = posted[m];
    own->entries.push_back({file.file_number, file.name, file.identity, plan.messages()[m].number, false});
  }
  return folders;
}

dosfs::Failure BaseTransaction::measure_sizes(BaseSizes& now) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    FileSize& size = now[i];
    if (!files_[i].is_open()) {
      // A file that was missing may have been made by the board meanwhile.
      const dosfs::Error error = files_[i].open_existing(base_.file(i).host_path);
      if (error && error != ENOENT) return {error, base_.file(i).shown()};
      size = {!error, files_[i].size()};
      continue;
    }
    std::uint64_t bytes = 0;
    if (const int error = files_[i].measure_size(bytes)) return {error, base_.file(i).shown()};
    size = {true, bytes};
  }
  return {};
}

dosfs::Error BaseTransaction::append_to(std::size_t i, std::span<const std::uint8_t> bytes) {
  if (!files_[i].is_open()) {
    if (const dosfs::Error error = files_[i].create(base_.file(i).host_path, new_file_mode())) {
      // A create can fail after making the file, which the rollback then removes;
      // one that found a file of that name there made nothing of ours.
      dosfs::FileIdentity left;
      created_[i] = error != EEXIST && dosfs::file_identity(base_.file(i).host_path, left) == 0 &&
                    left.size == 0;
      return error;
    }
    created_[i] = true;
    // The name must be on disk before the file that points into it is written.
    if (const int error = dosfs::sync_folder(base_.folder)) return error;
  }
  const std::uint64_t before = files_[i].size();
  const int error = files_[i].append(bytes);
  written_[i] = files_[i].size() - before;
  return error;
}

BaseTransaction::Appended BaseTransaction::append_durably(const RunPlan& plan, dosfs::Failure& failure) {
  for (const std::size_t i : kWriteOrder) {
    const std::span<const std::uint8_t> bytes = plan.bytes_for(i);
    std::uint64_t end = 0;
    dosfs::Error error = append_to(i, bytes);
    if (!error) error = files_[i].measure_size(end);
    if (!error && end != sizes_[i].size + bytes.size()) return Appended::other_writer;
    if (!error) error = files_[i].sync();
    if (error) {
      failure = {error, base_.file(i).shown()};
      return Appended::failed;
    }
  }
  return Appended::done;
}

// Cuts back what this run appended to file i, where its bytes end the file.
dosfs::Error BaseTransaction::undo_own_append(std::size_t i, std::span<const std::uint8_t> bytes) {
  const std::uint64_t written = written_[i];
  if (written == 0 && !created_[i]) return 0;
  if (created_[i] && !files_[i].is_open()) {
    const int error = dosfs::remove_file(base_.file(i).host_path);  // made empty, never written
    created_[i] = false;
    return error == ENOENT ? 0 : error;
  }
  std::uint64_t end = 0;
  if (const int error = files_[i].measure_size(end)) return error;
  // Never below the size the run found: what lies there is someone else's.
  if (end < written || end - written < sizes_[i].size) return dosfs::kOtherWriter;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(written));
  const long got = files_[i].read_at(end - written, tail);
  if (got < 0) return static_cast<int>(-got);
  if (static_cast<std::uint64_t>(got) != written || !std::equal(tail.begin(), tail.end(), bytes.begin())) {
    return dosfs::kOtherWriter;
  }
  const FileSize was = created_[i] && end == written ? FileSize{} : FileSize{true, end - written};
  if (const dosfs::Error error = cut_back_if_unchanged(i, {true, end}, was)) return error;
  created_[i] = created_[i] && was.exists;
  written_[i] = 0;
  return 0;
}

dosfs::Error BaseTransaction::cut_back_if_unchanged(std::size_t i, const FileSize& seen, const FileSize& was) {
  // Looked at again right before the cut, which leaves another writer's append between
  // the two calls as the only window.
  std::uint64_t end = 0;
  if (files_[i].is_open()) {
    if (const int error = files_[i].measure_size(end)) return error;
  }
  if (FileSize{files_[i].is_open(), end} != seen) return dosfs::kOtherWriter;
  return cut_back_to(i, was);
}

int BaseTransaction::cut_back_to(std::size_t i, const FileSize& was) {
  int error = 0;
  if (!was.exists) {
    files_[i].close();
    error = dosfs::remove_file(base_.file(i).host_path);
    if (error == 0 || error == ENOENT) error = dosfs::sync_folder(base_.folder);
  } else {
    error = files_[i].cut_back(was.size);
    if (error == 0) error = files_[i].sync();
  }
  if (error == 0) sizes_[i] = was;
  return error;
}

bool BaseTransaction::undo_own_appends(const RunPlan& plan, std::vector<std::string>& damaged,
                                       bool& foreign) {
  // The index first: once it no longer names them, the headers and blocks go. One that
  // cannot be undone keeps what it points at.
  bool left[kBaseFiles] = {false, false, false};
  bool stuck = false;
  for (const std::size_t i : kUndoOrder) {
    if (stuck) {
      left[i] = written_[i] > 0 || created_[i];
      continue;
    }
    const dosfs::Error error = undo_own_append(i, plan.bytes_for(i));
    stuck = left[i] = static_cast<bool>(error);
    foreign = foreign || error == dosfs::kOtherWriter;
  }
  for (const std::size_t i : kWriteOrder) {
    if (left[i]) damaged.push_back(base_.file(i).shown());
  }
  return damaged.empty();
}

bool BaseTransaction::roll_back(const RunPlan& plan, bool committing, std::vector<std::string>& damaged,
                                bool& foreign) {
  // The commit byte may have reached the disk before its sync failed: the record says
  // pending again before the base goes back, or the base stays posted.
  if (committing && journal_.write_state(IntentState::pending)) {
    damaged.push_back(base_.intent.shown());
    return false;
  }
  if (!undo_own_appends(plan, damaged, foreign)) {
    // The record stays pending, for the next run to look at.
    return false;
  }
  if (record_leftovers()) {
    damaged.push_back(base_.intent.shown());
    return false;
  }
  return true;
}

BaseTransaction::Attempt BaseTransaction::attempt_commit(const RunPlan& plan,
                                                        const std::vector<QueuedFile>& posted) {
  Attempt tried;
  tried.kind = Attempt::Kind::failed;
  if ((tried.failure = write_record(pending_record(plan, posted)))) return tried;
  if ((tried.failure = measure_sizes(tried.sizes_now))) return tried;
  if (tried.sizes_now != sizes_) {
    tried.kind = Attempt::Kind::board_posted;
    return tried;
  }
  const Appended appended = append_durably(plan, tried.failure);
  if (appended != Appended::done) {
    tried.kind = appended == Appended::other_writer ? Attempt::Kind::other_writer : Attempt::Kind::failed;
    return tried;
  }
  // The last moment at which a stop signal still stops the run.
  if (dosfs::stop_signal() != 0) {
    tried.kind = Attempt::Kind::stopped;
    return tried;
  }
  const bool removals = !posted.empty() || !leftovers_.empty();
  tried.committing = true;
  if ((tried.failure = journal_.write_state(removals ? IntentState::committed : IntentState::clear))) return tried;
  tried.kind = Attempt::Kind::committed;
  return tried;
}

std::optional<StepOutcome> BaseTransaction::move_plan_behind(RunPlan& plan, const Attempt& tried,
                                                             const std::string& what) {
  if (tried.kind == Attempt::Kind::board_posted) {
    sizes_ = tried.sizes_now;
  } else if (const dosfs::Failure failure = measure_sizes(sizes_)) {
    return fail(formatted("cannot post %s: %s", what.c_str(), failure.text().c_str()));
  }
  return move_plan(plan, what);
}

std::optional<StepOutcome> BaseTransaction::move_plan(RunPlan& plan, const std::string& what) const {
  if (const std::size_t cut = shrunk_file(plan.before(), sizes_); cut != kBaseFiles) {
    return fail(formatted("cannot post %s: %s is smaller than the run found it (%llu bytes): someone "
                          "else cut it",
                          what.c_str(), base_.file(cut).shown().c_str(),
                          static_cast<unsigned long long>(plan.before()[cut].size)));
  }
  if (!plan.rebase(sizes_)) return base_full(what);
  return std::nullopt;
}

StepOutcome BaseTransaction::failure(const Attempt& tried, bool undone,
                                     const std::vector<std::string>& damaged, bool foreign,
                                     const std::string& what) const {
  const bool stopped = tried.kind == Attempt::Kind::stopped;
  if (stopped && undone) return {StepOutcome::Kind::stopped, {}};
  std::string why;
  if (tried.kind == Attempt::Kind::board_posted || tried.kind == Attempt::Kind::other_writer) {
    why = ": the board kept writing to the message base";
  } else if (!stopped) {
    why = formatted(": %s: %s", tried.failure.path.c_str(), dosfs::error_text(tried.failure.code).c_str());
  }
  if (!undone) {
    why += formatted("; could not undo the partial post of %s%s%s", joined(damaged).c_str(),
                     foreign ? ": another writer's bytes follow it; " : ", which the next run cuts back",
                     foreign ? way_out().c_str() : "");
  }
  StepOutcome outcome =
      fail(formatted("%s%s%s", stopped ? "stopped while posting " : "cannot post ", what.c_str(), why.c_str()));
  if (stopped) outcome.kind = StepOutcome::Kind::stopped;
  return outcome;
}

StepOutcome BaseTransaction::base_full(const std::string& what) const {
  return fail(
      formatted("cannot post %s: %s: %s", what.c_str(), base_.dat.shown().c_str(), kBaseFullReason));
}

StepOutcome BaseTransaction::commit(RunPlan& plan, const std::vector<QueuedFile>& posted,
                                    const std::string& what) {
  if (plan.empty()) return {};
  // A plan made from other sizes (by another program, or before the board posted) moves
  // behind what the base holds now, before a record names it.
  if (plan.before() != sizes_) {
    if (std::optional<StepOutcome> refused = move_plan(plan, what)) return std::move(*refused);
  }
  for (int attempt = 1;; ++attempt) {
    if (dosfs::stop_signal() != 0) return {StepOutcome::Kind::stopped, {}};
    const Attempt tried = attempt_commit(plan, posted);
    if (tried.kind == Attempt::Kind::committed) break;
    std::vector<std::string> damaged;
    bool foreign = false;
    const bool undone = roll_back(plan, tried.committing, damaged, foreign);
    const bool board = tried.kind == Attempt::Kind::board_posted || tried.kind == Attempt::Kind::other_writer;
    if (!undone || !board || attempt == kAttempts) return failure(tried, undone, damaged, foreign, what);
    if (std::optional<StepOutcome> refused = move_plan_behind(plan, tried, what)) {
      return std::move(*refused);
    }
    // The board caught between its files, or a base damaged meanwhile: never appended onto.
    if (const ShapeFault fault = base_shape_fault(sizes_)) {
      return fail(formatted("cannot post %s: %s", what.c_str(),
                            shape_refusal(fault, base_, conference_).c_str()));
    }
  }
  // The commit point is behind us: the removals are finished whatever comes.
  StepOutcome outcome;
  std::vector<QueueFolder> to_remove = queue_folders(plan, posted);
  if (!to_remove.empty()) finish_removals(std::move(to_remove), Earlier::keep, outcome.lines);
  return outcome;
}

}  // namespace veldrix::msgbase

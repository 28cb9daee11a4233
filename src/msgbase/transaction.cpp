#include "msgbase/transaction.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/formatted.h"
#include "dosfs/signals.h"
#include "msgbase/base_shape.h"

namespace veldrix::msgbase {
namespace {

// Undone against the order of writing: the index first, so that what it names goes last.
constexpr std::size_t kUndoOrder[] = {kIdx, kPtr, kDat};
// How often the run plans again behind the board's new messages before it gives up.
constexpr int kAttempts = 5;
// What stops an undo: another writer's bytes follow the run's own.
constexpr int kOtherBytesFollow = -100;

FileSize& size_of(BaseSizes& sizes, std::size_t i) {
  return i == kPtr ? sizes.ptr : i == kIdx ? sizes.idx : sizes.dat;
}
const FileSize& size_of(const BaseSizes& sizes, std::size_t i) {
  return i == kPtr ? sizes.ptr : i == kIdx ? sizes.idx : sizes.dat;
}

std::span<const std::uint8_t> planned_bytes(const RunPlan& plan, std::size_t i) {
  return i == kPtr ? plan.headers() : i == kIdx ? plan.index_records() : plan.blocks();
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text.append(text.empty() ? "" : ", ").append(name);
  return text;
}

// The record's queue folders with only the entries that earlier runs posted.
std::vector<QueueFolder> posted_earlier_only(std::vector<QueueFolder>&& folders) {
  std::vector<QueueFolder> kept;
  for (QueueFolder& queue : folders) {
    QueueFolder part{queue.identity, std::move(queue.path), {}};
    for (QueueEntry& entry : queue.entries) {
      if (entry.posted_earlier) part.entries.push_back(std::move(entry));
    }
    if (!part.entries.empty()) kept.push_back(std::move(part));
  }
  return kept;
}

// Removes the entries' files from `folder` while they are still the ones recorded, all
// at once, then syncs the folder; what is left of the entries, with a line for each
// file that could not be removed. With `keep_earlier` an earlier run's leftovers are
// left untried.
QueueFolder remove_from(const dosfs::HeldFolder& folder, QueueFolder queue, bool keep_earlier,
                        std::vector<std::string>& lines) {
  const auto untried = [&](const QueueEntry& entry) { return keep_earlier && entry.posted_earlier; };
  std::vector<dosfs::FileToRemove> files;
  files.reserve(queue.entries.size());
  for (const QueueEntry& entry : queue.entries) {
    if (!untried(entry)) files.push_back({entry.name, entry.identity});
  }
  const std::vector<int> outcomes = folder.remove_each_if_unchanged(files);
  QueueFolder left{queue.identity, queue.path, {}};
  std::vector<QueueEntry> removed;  // until the folder is synced
  std::size_t tried = 0;
  for (QueueEntry& entry : queue.entries) {
    if (untried(entry)) {
      left.entries.push_back(std::move(entry));  // tried, and said, when the run began
      continue;
    }
    // Gone, or a new message in its place: ENOENT, and nothing to do.
    const int error = outcomes[tried++];
    if (error == 0) {
      removed.push_back(std::move(entry));
      continue;
    }
    if (error == ENOENT) {
      // Perhaps an earlier run's removal whose folder sync failed: synced again below.
      if (entry.posted_earlier) removed.push_back(std::move(entry));
      continue;
    }
    lines.push_back(formatted("cannot remove %s (posted as message %u): %s; it will not be posted again",
                              folder.path_of(entry.name).c_str(),
                              static_cast<unsigned>(entry.message_number),
                              dosfs::error_text(error).c_str()));
    entry.posted_earlier = true;
    left.entries.push_back(std::move(entry));
  }
  if (removed.empty()) return left;
  if (const int error = folder.sync()) {
    // Nothing of the removals may be on disk: after a power cut the files could come
    // back with nothing recording them. They stay recorded, never posted again, and the
    // next run removes them once more.
    lines.push_back(formatted("cannot sync %s after removing posted files: %s; the next run removes "
                              "them again",
                              folder.path().c_str(), dosfs::error_text(error).c_str()));
    for (QueueEntry& entry : removed) {
      entry.posted_earlier = true;
      left.entries.push_back(std::move(entry));
    }
  }
  return left;
}

}  // namespace

BaseTransaction::BaseTransaction(const MessageBase& base, std::int16_t conference,
                                 const dosfs::HeldFolder& door)
    : base_(base),
      base_names_{base.ptr.shown(), base.idx.shown(), base.dat.shown()},
      conference_(conference),
      door_(door) {}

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

const BaseFile& BaseTransaction::base_file(std::size_t i) const {
  return i == kPtr ? base_.ptr : i == kIdx ? base_.idx : base_.dat;
}

int BaseTransaction::read_record(IntentFile& found) {
  const int open_error = intent_.open_existing(base_.intent.host_path, !dry_run_);
  if (open_error == ENOENT) return 0;
  if (open_error != 0) return open_error;
  bool empty = true;
  if (const int error = read_intent_file(intent_, found, empty)) return error;
  intent_sound_ = found.reading != IntentFile::Reading::damaged && !empty && found.next_sequence > 1;
  intent_slot_ = found.slot;
  free_slot_ = found.free_slot;
  next_sequence_ = found.next_sequence;
  return 0;
}

std::optional<StepOutcome> BaseTransaction::lock_and_read(dosfs::LockMode mode, IntentFile& found) {
  const int lock_error = lock_.acquire(base_.folder, kBaseLockWait, mode);
  if (lock_error == EINTR) return StepOutcome{StepOutcome::Kind::stopped, {}};
  if (lock_error != 0) {
    return fail(formatted("cannot lock the message base in %s: %s", base_.folder.c_str(),
                          dosfs::lock_failure_text(lock_error, kBaseLockWait).c_str()));
  }
  if (const int error = read_record(found)) {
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
    const int error = files_[i].open_existing(base_file(i).host_path, for_writing);
    if (error != 0 && error != ENOENT) {
      return fail(formatted("cannot open %s: %s", base_file(i).shown().c_str(),
                            dosfs::error_text(error).c_str()));
    }
    size_of(sizes_, i) = {error == 0, files_[i].size()};
  }
  return std::nullopt;
}

StepOutcome BaseTransaction::forget_interrupted_run() {
  IntentFile found;
  if (std::optional<StepOutcome> ended = lock_and_read(dosfs::LockMode::exclusive, found)) {
    return std::move(*ended);
  }
  StepOutcome outcome;
  if (found.reading == IntentFile::Reading::clear) {
    outcome.lines.push_back(
        formatted("%s records no interrupted run: nothing to forget", base_.intent.shown().c_str()));
    return outcome;
  }
  bool twice = found.record.state == IntentState::committed;
  if (found.reading == IntentFile::Reading::sound) {
    if (std::optional<StepOutcome> ended = open_base_files(false)) return std::move(*ended);
    Recovery recovery;
    if (found.record.state == IntentState::pending) {
      FoundAppend appends[kBaseFiles];
      if (const int error = find_interrupted_appends(found.record, appends)) {
        return fail(formatted("cannot read the message base: %s", dosfs::error_text(error).c_str()));
      }
      for (const FoundAppend& file : appends) twice = twice || file.ours_length > 0;
      recovery = decide_recovery(found.record, appends, base_names_);
    }
    HeldFolders held;
    std::string problem;
    if (recovery.action != Recovery::Action::refuse && hold_folders(found.record.folders, held, problem)) {
      // Forgetting it could only post its messages twice or leave its bytes behind.
      return fail(formatted("%s records an interrupted run that the next run finishes by itself; "
                            "forgot nothing",
                            base_.intent.shown().c_str()));
    }
  }
  // An empty record file reads as clear; its folder entry stays as it was.
  int error = 0;
  if (intent_.is_open()) {
    error = intent_.cut_back(0);
    if (error == 0) error = intent_.sync();
  }
  if (error != 0) {
    return fail(formatted("cannot clear %s: %s", base_.intent.shown().c_str(),
                          dosfs::error_text(error).c_str()));
  }
  outcome.lines.push_back(formatted(
      "forgot the interrupted run recorded in %s; its queue files that are still there are posted by "
      "the next run%s",
      base_.intent.shown().c_str(),
      twice ? ", and its messages that are already in the base may then appear twice" : ""));
  return outcome;
}

int BaseTransaction::find_interrupted_appends(const IntentRecord& record,
                                              FoundAppend (&found)[kBaseFiles]) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const PlannedAppend& planned = record.appends[i];
    const FileSize& now = size_of(sizes_, i);
    std::vector<std::uint8_t> after;
    if (now.exists && now.size > planned.before.size) {
      after.resize(static_cast<std::size_t>(std::min(now.size - planned.before.size, planned.length)));
      const long got = files_[i].read_at(planned.before.size, after);
      if (got < 0) return static_cast<int>(-got);
      after.resize(static_cast<std::size_t>(got));
    }
    found[i] = find_our_append(planned, kRecordSizes[i], now, after, i != kDat);
  }
  return 0;
}

StepOutcome BaseTransaction::recover(IntentFile& found) {
  if (found.reading == IntentFile::Reading::clear) return {};
  if (found.reading == IntentFile::Reading::damaged) {
    return refuse(formatted("%s is damaged: %s", base_.intent.shown().c_str(), found.damage.c_str()));
  }
  IntentRecord& record = found.record;
  Recovery recovery;
  if (record.state == IntentState::pending) {
    FoundAppend appends[kBaseFiles];
    if (const int error = find_interrupted_appends(record, appends)) {
      return fail(formatted("cannot read the message base to recover an interrupted run: %s",
                            dosfs::error_text(error).c_str()));
    }
    recovery = decide_recovery(record, appends, base_names_);
    if (recovery.action == Recovery::Action::refuse) {
      return refuse(formatted("an interrupted run's record %s does not match the base: %s",
                              base_.intent.shown().c_str(), recovery.reason.c_str()));
    }
  }
  HeldFolders held;
  std::string problem;
  if (!hold_folders(record.folders, held, problem)) {
    return refuse(formatted("%s is damaged: %s", base_.intent.shown().c_str(), problem.c_str()));
  }
  if (dry_run_) {
    StepOutcome outcome;
    if (recovery.action == Recovery::Action::cut_back) {
      for (std::size_t i = 0; i < kBaseFiles; ++i) {
        if (recovery.cut[i]) size_of(sizes_, i) = record.appends[i].before;
      }
      if (recovery.some_ours) {
        outcome.lines.push_back("dry run: the real run would first cut the base back to what it "
                                "was before an interrupted run");
      }
      leftovers_ = posted_earlier_only(std::move(record.folders));
    } else {
      leftovers_ = std::move(record.folders);  // removed by the real run, so not posted again
      outcome.lines.push_back(formatted("dry run: the real run would first remove the files that an "
                                        "earlier run posted, as %s records",
                                        base_.intent.shown().c_str()));
    }
    return outcome;
  }
  if (recovery.action == Recovery::Action::cut_back) return cut_back_interrupted(record, recovery);
  StepOutcome outcome;
  if (record.state == IntentState::pending) {
    // Whole in the base, the board's after them: on disk, then committed, then as
    // a committed run's.
    dosfs::Failure failure;
    for (std::size_t i = 0; i < kBaseFiles && !failure; ++i) {
      if (const int error = files_[i].sync()) failure = {error, base_file(i).shown()};
    }
    if (!failure) failure = write_state(IntentState::committed);
    if (failure) {
      return fail(formatted("cannot finish an interrupted run: %s: %s", failure.path.c_str(),
                            dosfs::error_text(failure.code).c_str()));
    }
    outcome.lines.push_back("recovered: an interrupted run had put all its messages in the base "
                            "before the board posted; removed what was left of its queue");
  } else if (record.message_count > 0) {
    outcome.lines.push_back("recovered: an interrupted run had posted its messages; removed "
                            "what was left of its queue");
  }
  finish_removals(std::move(record.folders), Earlier::retry, outcome.lines);
  return outcome;
}

StepOutcome BaseTransaction::cut_back_interrupted(IntentRecord& record,
                                                  const Recovery& recovery) {
  std::vector<std::string> damaged;
  bool cut_some = false;
  // Against the order of writing, each on disk before the next: cut off anywhere, the
  // base is one that the interrupted run could have left, which the next run finishes.
  for (const std::size_t i : kUndoOrder) {
    if (!recovery.cut[i]) continue;
    cut_some = true;
    const int error = cut_back_if_unchanged(i, size_of(sizes_, i), record.appends[i].before);
    if (error == kOtherBytesFollow) {
      return refuse(formatted("an interrupted run's record %s does not match the base: %s changed "
                              "while it was looked at (another writer)",
                              base_.intent.shown().c_str(), base_file(i).shown().c_str()));
    }
    if (error != 0) {
      damaged.push_back(base_file(i).shown());
      break;
    }
  }
  if (!damaged.empty()) {
    return fail(formatted("cannot cut back an interrupted run's appends to %s; `veldrix-base check %d` "
                          "shows the base",
                          joined(damaged).c_str(), static_cast<int>(conference_)));
  }
  StepOutcome outcome;
  if (cut_some) {
    outcome.lines.push_back("recovered: an interrupted run had posted nothing; cut its own "
                            "bytes back from the base");
  }
  // Files that earlier runs posted are still posted: they go now.
  finish_removals(posted_earlier_only(std::move(record.folders)), Earlier::retry, outcome.lines);
  return outcome;
}

bool BaseTransaction::hold_folders(const std::vector<QueueFolder>& folders, HeldFolders& held,
                                   std::string& problem) const {
  held.opened = std::make_unique<dosfs::HeldFolder[]>(folders.size());
  held.of = std::vector<const dosfs::HeldFolder*>(folders.size());  // null: gone with its files
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const QueueFolder& queue = folders[f];
    if (door_.is_open() && queue.identity == door_.identity()) {
      held.of[f] = &door_;  // the run's own, held already
      continue;
    }
    dosfs::HeldFolder& folder = held.opened[f];
    const int error = folder.open(queue.path);
    if (error == ENOENT) continue;
    if (error != 0 || folder.identity() != queue.identity) {
      problem = error != 0
                    ? formatted("the queue folder %s that it names cannot be opened as a folder (%s)",
                                queue.path.c_str(), dosfs::error_text(error).c_str())
                    : formatted("the queue folder %s that it names is not the folder that was there",
                                queue.path.c_str());
      return false;
    }
    held.of[f] = &folder;
  }
  return true;
}

void BaseTransaction::finish_removals(std::vector<QueueFolder> folders, Earlier earlier,
                                      std::vector<std::string>& lines) {
  HeldFolders held;
  std::string problem;
  if (!hold_folders(folders, held, problem)) {
    // Looked at when the record was read; a folder swapped since is not touched, and
    // its files stay listed, never posted again.
    lines.push_back(
        formatted("cannot remove posted files: %s; they will not be posted again", problem.c_str()));
    for (QueueFolder& queue : folders) {
      for (QueueEntry& entry : queue.entries) entry.posted_earlier = true;
    }
    keep_as_leftovers(std::move(folders), lines);
    return;
  }
  std::vector<QueueFolder> kept;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (held.of[f] == nullptr) continue;
    QueueFolder left = remove_from(*held.of[f], std::move(folders[f]), earlier == Earlier::keep, lines);
    if (!left.entries.empty()) kept.push_back(std::move(left));
  }
  keep_as_leftovers(std::move(kept), lines);
}

void BaseTransaction::keep_as_leftovers(std::vector<QueueFolder> kept, std::vector<std::string>& lines) {
  removal_failed_ = removal_failed_ || !kept.empty();
  leftovers_ = std::move(kept);
  if (const dosfs::Failure failure = record_leftovers()) {
    lines.push_back(formatted("cannot update %s: %s; the next run finishes the removals",
                              failure.path.c_str(), dosfs::error_text(failure.code).c_str()));
  }
}

std::vector<dosfs::FileIdentity> BaseTransaction::posted_earlier_files() const {
  std::vector<dosfs::FileIdentity> files;
  for (const QueueFolder& queue : leftovers_) {
    for (const QueueEntry& entry : queue.entries) files.push_back(entry.identity);
  }
  return files;
}

bool BaseTransaction::posted_earlier(const dosfs::FileIdentity& identity) const {
  for (const QueueFolder& queue : leftovers_) {
    for (const QueueEntry& entry : queue.entries) {
      if (entry.identity == identity) return true;
    }
  }
  return false;
}

dosfs::Failure BaseTransaction::write_record(IntentRecord record) {
  const std::string& shown = base_.intent.shown();
  if (!intent_.is_open()) {
    bool created = false;
    if (const int error = intent_.open_or_create(base_.intent.host_path, new_file_mode(), created)) {
      return {error, shown};
    }
    if (created) {
      if (const int error = dosfs::sync_folder(base_.folder)) return {error, base_.folder};
    }
  }
  record.sequence = next_sequence_;
  const std::vector<std::uint8_t> bytes = encode_intent(record);
  if (bytes.size() > kIntentSlotSpan) return {EFBIG, shown};
  if (const int error = intent_.write_at(slot_offset(free_slot_), bytes)) return {error, shown};
  if (const int error = intent_.sync()) return {error, shown};
  // Written whole and on disk: this slot is now the newest.
  intent_sound_ = true;
  intent_slot_ = free_slot_;
  free_slot_ = 1 - free_slot_;
  ++next_sequence_;
  return {};
}

dosfs::Failure BaseTransaction::record_leftovers() {
  if (leftovers_.empty()) return write_state(IntentState::clear);
  IntentRecord record{.state = IntentState::committed, .sequence = 0, .appends = {},
                      .message_count = 0, .folders = leftovers_};
  for (std::size_t i = 0; i < kBaseFiles; ++i) record.appends[i].before = size_of(sizes_, i);
  return write_record(std::move(record));
}

dosfs::Failure BaseTransaction::write_state(IntentState state) {
  if (!intent_.is_open() || !intent_sound_) return {};  // no record, nothing to clear
  const std::uint8_t byte[] = {static_cast<std::uint8_t>(state)};
  int error = intent_.write_at(slot_offset(intent_slot_) + kIntentStateOffset, byte);
  if (error == 0) error = intent_.sync();
  return {error, base_.intent.shown()};
}

unsigned BaseTransaction::new_file_mode() {
  if (new_file_mode_) return *new_file_mode_;
  new_file_mode_ = first_fitting_mode();
  return *new_file_mode_;
}

unsigned BaseTransaction::first_fitting_mode() const {
  unsigned mode = 0;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (size_of(sizes_, i).exists && dosfs::permission_bits(base_file(i).host_path, mode)) {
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
    const FileSize& before = size_of(sizes_, i);
    const std::span<const std::uint8_t> bytes = planned_bytes(plan, i);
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
    FileSize& size = size_of(now, i);
    if (!files_[i].is_open()) {
      // A file that was missing may have been made by the board meanwhile.
      const int error = files_[i].open_existing(base_file(i).host_path);
      if (error != 0 && error != ENOENT) return {error, base_file(i).shown()};
      size = {error == 0, files_[i].size()};
      continue;
    }
    std::uint64_t bytes = 0;
    if (const int error = files_[i].measure_size(bytes)) return {error, base_file(i).shown()};
    size = {true, bytes};
  }
  return {};
}

int BaseTransaction::append_to(std::size_t i, std::span<const std::uint8_t> bytes) {
  if (!files_[i].is_open()) {
    if (const int error = files_[i].create(base_file(i).host_path, new_file_mode())) {
      // A create can fail after making the file, which the rollback then removes;
      // one that found a file of that name there made nothing of ours.
      dosfs::FileIdentity left;
      created_[i] = error != EEXIST && dosfs::file_identity(base_file(i).host_path, left) == 0 &&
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
    const std::span<const std::uint8_t> bytes = planned_bytes(plan, i);
    std::uint64_t end = 0;
    int error = append_to(i, bytes);
    if (error == 0) error = files_[i].measure_size(end);
    if (error == 0 && end != size_of(sizes_, i).size + bytes.size()) return Appended::other_writer;
    if (error == 0) error = files_[i].sync();
    if (error != 0) {
      failure = {error, base_file(i).shown()};
      return Appended::failed;
    }
  }
  return Appended::done;
}

// Cuts back what this run appended to file i, where its bytes end the file.
int BaseTransaction::undo_own_append(std::size_t i, std::span<const std::uint8_t> bytes) {
  const std::uint64_t written = written_[i];
  if (written == 0 && !created_[i]) return 0;
  if (created_[i] && !files_[i].is_open()) {
    const int error = dosfs::remove_file(base_file(i).host_path);  // made empty, never written
    created_[i] = false;
    return error == ENOENT ? 0 : error;
  }
  std::uint64_t end = 0;
  if (const int error = files_[i].measure_size(end)) return error;
  // Never below the size the run found: what lies there is someone else's.
  if (end < written || end - written < size_of(sizes_, i).size) return kOtherBytesFollow;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(written));
  const long got = files_[i].read_at(end - written, tail);
  if (got < 0) return static_cast<int>(-got);
  if (static_cast<std::uint64_t>(got) != written || !std::equal(tail.begin(), tail.end(), bytes.begin())) {
    return kOtherBytesFollow;
  }
  const FileSize was = created_[i] && end == written ? FileSize{} : FileSize{true, end - written};
  if (const int error = cut_back_if_unchanged(i, {true, end}, was)) return error;
  created_[i] = created_[i] && was.exists;
  written_[i] = 0;
  return 0;
}

int BaseTransaction::cut_back_if_unchanged(std::size_t i, const FileSize& seen, const FileSize& was) {
  // Looked at again right before the cut, which leaves another writer's append between
  // the two calls as the only window.
  std::uint64_t end = 0;
  if (files_[i].is_open()) {
    if (const int error = files_[i].measure_size(end)) return error;
  }
  if (FileSize{files_[i].is_open(), end} != seen) return kOtherBytesFollow;
  return cut_back_to(i, was);
}

int BaseTransaction::cut_back_to(std::size_t i, const FileSize& was) {
  int error = 0;
  if (!was.exists) {
    files_[i].close();
    error = dosfs::remove_file(base_file(i).host_path);
    if (error == 0 || error == ENOENT) error = dosfs::sync_folder(base_.folder);
  } else {
    error = files_[i].cut_back(was.size);
    if (error == 0) error = files_[i].sync();
  }
  if (error == 0) size_of(sizes_, i) = was;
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
    const int error = undo_own_append(i, planned_bytes(plan, i));
    stuck = left[i] = error != 0;
    foreign = foreign || error == kOtherBytesFollow;
  }
  for (const std::size_t i : kWriteOrder) {
    if (left[i]) damaged.push_back(base_file(i).shown());
  }
  return damaged.empty();
}

bool BaseTransaction::roll_back(const RunPlan& plan, bool committing, std::vector<std::string>& damaged,
                                bool& foreign) {
  // The commit byte may have reached the disk before its sync failed: the record says
  // pending again before the base goes back, or the base stays posted.
  if (committing && write_state(IntentState::pending)) {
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
  if ((tried.failure = write_state(removals ? IntentState::committed : IntentState::clear))) return tried;
  tried.kind = Attempt::Kind::committed;
  return tried;
}

bool BaseTransaction::move_plan_behind(RunPlan& plan, const Attempt& tried) {
  if (tried.kind == Attempt::Kind::board_posted) {
    sizes_ = tried.sizes_now;
  } else if (measure_sizes(sizes_)) {
    return false;
  }
  return plan.rebase(sizes_);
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
  if (plan.before() != sizes_ && !plan.rebase(sizes_)) return base_full(what);
  for (int attempt = 1;; ++attempt) {
    if (dosfs::stop_signal() != 0) return {StepOutcome::Kind::stopped, {}};
    const Attempt tried = attempt_commit(plan, posted);
    if (tried.kind == Attempt::Kind::committed) break;
    std::vector<std::string> damaged;
    bool foreign = false;
    const bool undone = roll_back(plan, tried.committing, damaged, foreign);
    const bool board = tried.kind == Attempt::Kind::board_posted || tried.kind == Attempt::Kind::other_writer;
    if (!undone || !board || attempt == kAttempts) return failure(tried, undone, damaged, foreign, what);
    if (!move_plan_behind(plan, tried)) return base_full(what);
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

/*
 * Repairs one conference's base in a fixed order: lock the folder, look for an interrupted run,
 * read the three files into memory, plan from those bytes, copy the files, check that nothing
 * moved, and only then write. The bytes held in files_ are what the plan, the copies and the final
 * comparison all work from, so they must stay as first read. Each step returns an exit status, and
 * the first that is not kExitDone, which is 0, ends the run. Until the first base file is touched,
 * a failure removes the copies; after that they stay.
 */
#include "base/repair.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base_files.h"
#include "base/output.h"
#include "base/repair_plan.h"
#include "common/formatted.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/lock.h"
#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"

namespace veldrix::base {
namespace {

// A base it cannot make sound, or will not touch: changed nothing, and exit 1 as a
// check that found damage does.
constexpr int kExitRefused = kExitProblems;

// .PTR, .IDX and .DAT: the letter of each one's copy, VXnn.PBK, .IBK, .DBK.
constexpr char kCopyLetters[msgbase::kBaseFiles] = {'P', 'I', 'D'};

// Hands the status back so that a caller can report and return in one statement.
int say_failure(int status, const std::string& line) {
  std::fprintf(stderr, "veldrix-base: %s\n", line.c_str());
  return status;
}

// One base file as the repair found it, open.
struct FoundFile {
  const msgbase::BaseFile* file = nullptr;
  // Stays open from read() to rewrite(), so the sizes measured later are those of the file that
  // was read.
  dosfs::AppendFile open;
  // Stays false for a file that rewrite() creates, since such a file has no copy to name or
  // remove.
  bool existed = false;
  std::vector<std::uint8_t> bytes;
  std::string copy;  // the host path of its copy
};

class Repair {
 public:
  Repair(const msgbase::MessageBase& base, std::int16_t conference, bool dry_run)
      : base_(base), conference_(conference), dry_run_(dry_run) {
    // This order must match kPtr, kIdx and kDat, which index files_, and the letters in
    // kCopyLetters. For conference 5 the copies are VX05.PBK, VX05.IBK and VX05.DBK.
    const msgbase::BaseFile* files[] = {&base.ptr, &base.idx, &base.dat};
    const std::string folder = dosfs::host_folder_of(base.intent.host_path);
    for (std::size_t i = 0; i < msgbase::kBaseFiles; ++i) {
      files_[i].file = files[i];
      files_[i].copy = dosfs::host_path_in(
          folder, formatted("VX%02d.%cBK", static_cast<int>(conference), kCopyLetters[i]));
    }
  }

  int run() {
    const dosfs::LockMode mode = dry_run_ ? dosfs::LockMode::shared : dosfs::LockMode::exclusive;
    if (const int error = lock_.acquire(base_.folder, msgbase::kBaseLockWait, mode)) {
      return say_failure(kExitTrouble,
                         "cannot lock the message base in " + base_.folder + ": " +
                             dosfs::lock_failure_text(error, msgbase::kBaseLockWait));
    }
    // Looked at under the lock and before the base is read, since an unfinished run leaves files
    // that the next run has to settle by the sizes in its record.
    if (const int status = refuse_interrupted_run()) return status;
    for (FoundFile& found : files_) {
      if (const int status = read(found)) return status;
    }
    const RepairPlan plan = plan_repair(files_[msgbase::kPtr].bytes, files_[msgbase::kIdx].bytes,
                                        files_[msgbase::kDat].bytes);
    // Tested before the steps, because a plan that turned out unsound can still list steps, and
    // those must be neither announced nor carried out.
    if (!plan.unsound.empty()) {
      return say_failure(kExitRefused,
                         formatted("cannot make conference %d's base sound, so changed nothing: %s; "
                                   "`veldrix-base check %d` shows it",
                                   conference_, plan.unsound.c_str(), conference_));
    }
    if (plan.steps.empty()) {
      std::printf("conference %d: %llu messages, sound: nothing to repair\n", conference_,
                  static_cast<unsigned long long>(plan.messages));
      return kExitDone;
    }
    // Comes before the dry run's report, so that a dry run also tells of a copy that would stop
    // the real repair.
    if (const int status = refuse_earlier_copies()) return status;
    if (dry_run_) {
      for (const RepairStep& step : plan.steps) say(step.file, step.would);
      std::printf("dry run: changed nothing; conference %d would hold %llu messages, sound\n",
                  conference_, static_cast<unsigned long long>(plan.messages));
      return kExitDone;
    }
    // The copies are made from the bytes in memory, so still_as_read() comes after them: it
    // confirms, as late as possible before the first write, that the files still have the sizes
    // planned for.
    if (const int status = keep_copies()) return status;
    if (const int status = still_as_read()) return status;
    if (const int status = carry_out(plan)) return status;
    for (const RepairStep& step : plan.steps) say(step.file, step.done);
    std::printf("conference %d: %llu messages, sound; the files as they were are kept in %s\n",
                conference_, static_cast<unsigned long long>(plan.messages), copies().c_str());
    return kExitDone;
  }

 private:
  const msgbase::BaseFile& of(BaseFileKind kind) const {
    return kind == BaseFileKind::ptr ? base_.ptr : kind == BaseFileKind::idx ? base_.idx : base_.dat;
  }
  void say(BaseFileKind kind, const std::string& what) const {
    std::printf("%s: %s\n", of(kind).shown().c_str(), what.c_str());
  }

  // An interrupted run's record is the next run's to act on, by the sizes it records.
  int refuse_interrupted_run() const {
    std::vector<std::uint8_t> bytes;
    const dosfs::Error error = dosfs::read_whole_file(base_.intent.host_path, msgbase::kMaxIntentSize,
                                                      bytes, dosfs::Links::refuse);
    // No record at all means no run was interrupted, so the repair goes on.
    if (error == ENOENT) return kExitDone;
    if (error != 0) {
      return say_failure(kExitTrouble, "cannot read " + base_.intent.shown() + ": " + dosfs::error_text(error));
    }
    const msgbase::IntentFile found = msgbase::read_intent(bytes);
    if (found.reading == msgbase::IntentFile::Reading::damaged) {
      return say_failure(kExitRefused, base_.intent.shown() + " is damaged: " + found.damage + "; " +
                                           msgbase::way_out_text(conference_) +
                                           "; repair the base after that");
    }
    // A record can be clear in two ways: the file reads as clear as a whole, or it holds a record
    // whose state is clear. Either lets the repair go on.
    if (found.reading == msgbase::IntentFile::Reading::clear ||
        found.record.state == msgbase::IntentState::clear) {
      return kExitDone;
    }
    return say_failure(kExitRefused,
                       base_.intent.shown() + " records an interrupted run, which the next veldrix "
                       "run into the conference finishes or undoes first; changed nothing: repair "
                       "the base after it");
  }

  int read(FoundFile& found) {
    const dosfs::Error error = found.open.open_existing(found.file->host_path, !dry_run_);
    // A missing file is no failure: it keeps existed false and bytes empty, and the planner then
    // sees a file with no records.
    if (error == ENOENT) return kExitDone;
    found.existed = !error;
    // Checked before the buffer is sized, so an oversized file is refused without its memory being
    // asked for.
    if (!error && found.open.size() > kMaxBaseFileSize) {
      return say_failure(kExitTrouble, "cannot read " + found.file->shown() +
                                           ": larger than 64 MiB, more than any message base holds");
    }
    if (error != 0) {
      return say_failure(kExitTrouble, "cannot open " + found.file->shown() + ": " + dosfs::error_text(error));
    }
    found.bytes.resize(static_cast<std::size_t>(found.open.size()));
    const long got = found.open.read_at(0, found.bytes);
    // read_at() gives the byte count, or a negated error number. A count below the size measured a
    // moment ago means the file shrank, and planning on the rest would take the buffer's zeros for
    // stored records.
    if (got < 0 || static_cast<std::size_t>(got) != found.bytes.size()) {
      return say_failure(kExitTrouble, "cannot read " + found.file->shown() + ": " +
                                           (got < 0 ? dosfs::error_text(static_cast<int>(-got))
                                                    : std::string("it shrank while it was read")));
    }
    return kExitDone;
  }

  // "VX05.PBK, VX05.IBK and VX05.DBK", those made.
  std::string copies() const {
    std::vector<std::string> made;
    for (const FoundFile& found : files_) {
      if (found.existed) made.push_back(found.copy);
    }
    std::string text;
    for (std::size_t i = 0; i < made.size(); ++i) {
      // With three names the separators come out as nothing, a comma and " and "; with two, the
      // second already gets " and ".
      text += (i == 0 ? "" : i + 1 == made.size() ? " and " : ", ") + made[i];
    }
    return text;
  }

  // A copy is never overwritten: it may hold the only bytes left of a base as it was.
  int refuse_earlier_copies() const {
    for (const FoundFile& found : files_) {
      dosfs::FileIdentity identity;
      if (!found.existed || dosfs::file_identity(found.copy, identity) == ENOENT) continue;
      return say_failure(kExitRefused, found.copy + " is there already, a copy from an earlier repair: "
                                       "changed nothing; move it away, then repair again");
    }
    return kExitDone;
  }

  // A copy of each base file there is, on disk before any of them changes.
  int keep_copies() {
    for (FoundFile& found : files_) {
      if (!found.existed) continue;
      unsigned mode = 0600;
      // The copy takes the permissions of its base file; 0600 is the starting value, so a copy
      // does not begin wider than its owner.
      dosfs::permission_bits(found.file->host_path, mode);
      dosfs::AppendFile copy;
      dosfs::Error error = copy.create(found.copy, mode);
      if (!error) error = copy.append(found.bytes);
      if (!error) error = copy.sync();
      if (error) return undo_copies(found.copy, error);
    }
    // Syncing a copy covers its bytes, but its new name belongs to the folder, which needs a sync
    // of its own before the base may change.
    if (const int error = dosfs::sync_folder(base_.folder)) return undo_copies(base_.folder, error);
    return kExitDone;
  }

  // The copies made so far removed, for a repair that stops before the base changed:
  // the next one makes them again.
  void remove_copies() const {
    // Relies on refuse_earlier_copies() having found these paths free: called before it, this
    // would delete an earlier repair's copies.
    for (const FoundFile& found : files_) {
      dosfs::FileIdentity identity;
      if (found.existed && dosfs::file_identity(found.copy, identity) == 0) {
        dosfs::remove_file(found.copy);
      }
    }
  }

  int undo_copies(const std::string& failed, dosfs::Error error) const {
    remove_copies();
    return say_failure(kExitRefused, "cannot keep a copy of the base: " + failed + ": " +
                                         dosfs::error_text(error) + "; changed nothing");
  }

  // The board takes no lock: a size that moved since the base was read is its post, and
  // the repair planned without it.
  int still_as_read() {
    for (FoundFile& found : files_) {
      std::uint64_t size = 0;
      dosfs::FileIdentity identity;
      const int error = found.existed ? found.open.measure_size(size)
                                      : dosfs::file_identity(found.file->host_path, identity);
      // A file that was read must still have the size read, and one that was missing must still be
      // missing. Anything else, a failed look included, stops the repair.
      if (found.existed ? error == 0 && size == found.bytes.size() : error == ENOENT) continue;
      remove_copies();
      return say_failure(kExitRefused, "cannot repair " + found.file->shown() + ": " +
                                           (error != 0 && error != ENOENT ? dosfs::error_text(error)
                                                                          : "the board wrote to it meanwhile") +
                                           "; changed nothing");
    }
    return kExitDone;
  }

  // Each file changed, the index first, then the headers, then the blocks: each cut
  // back to the bytes that stay, the new ones appended, and synced.
  int carry_out(const RepairPlan& plan) {
    struct Change {
      std::size_t file;
      std::span<const std::uint8_t> bytes;
    };
    // The planned .DAT is a leading part of the bytes read, so that file is only ever cut, never
    // added to.
    const std::span<const std::uint8_t> dat(files_[msgbase::kDat].bytes.data(),
                                            static_cast<std::size_t>(plan.dat_size));
    const Change changes[] = {{msgbase::kIdx, plan.idx}, {msgbase::kPtr, plan.ptr}, {msgbase::kDat, dat}};
    std::size_t changed = 0;
    for (const Change& change : changes) {
      FoundFile& found = files_[change.file];
      // A file already as planned is not opened for change or synced again. A missing file planned
      // as empty also compares equal here, so it is not created.
      if (std::equal(found.bytes.begin(), found.bytes.end(), change.bytes.begin(), change.bytes.end())) {
        continue;
      }
      bool touched = false;
      if (const std::string problem = rewrite(found, change.bytes, touched); !problem.empty()) {
        // Only when no earlier file was changed and this one was not touched is the base still as
        // found. Otherwise the copies may hold the only bytes of the old state and must be kept.
        if (changed == 0 && !touched) {
          remove_copies();
          return say_failure(kExitRefused, formatted("cannot repair %s: %s; changed nothing",
                                                     found.file->shown().c_str(), problem.c_str()));
        }
        return say_failure(kExitRefused,
                           formatted("cannot repair %s: %s; the base is repaired in part, and the "
                                     "files as they were are in %s",
                                     found.file->shown().c_str(), problem.c_str(), copies().c_str()));
      }
      ++changed;
    }
    return kExitDone;
  }

  // `found` made `bytes`, on disk; what failed, or empty. `touched`: the file changed.
  std::string rewrite(FoundFile& found, std::span<const std::uint8_t> bytes, bool& touched) {
    // Finds the length of the common start, which stays in place. If 300 bytes are stored, 260 are
    // wanted and the first 200 agree, kept is 200: the file is cut to 200, the last 60 wanted
    // bytes are appended, and its size must then be 260.
    const auto differs = std::mismatch(found.bytes.begin(), found.bytes.end(), bytes.begin(), bytes.end());
    const std::size_t kept = static_cast<std::size_t>(differs.first - found.bytes.begin());
    dosfs::Error error;
    // A file missing at the start is created with the permissions of .PTR, or else those of .DAT.
    // It is empty, as found.bytes is, so the size check below holds for it too.
    if (!found.open.is_open()) {
      unsigned mode = 0644;
      if (!dosfs::permission_bits(base_.ptr.host_path, mode)) dosfs::permission_bits(base_.dat.host_path, mode);
      error = found.open.create(found.file->host_path, mode);
      touched = !error;
      if (!error) error = dosfs::sync_folder(base_.folder);
      if (error) return dosfs::error_text(error);
    }
    // The board takes no lock: a size that moved since it was read is the board's post.
    std::uint64_t size = 0;
    if ((error = found.open.measure_size(size)) != 0) return dosfs::error_text(error);
    if (size != found.bytes.size()) return "the board wrote to it meanwhile";
    // Set before the cut, not after it, because a cut or append that fails may already have
    // changed the file, and carry_out() must then keep the copies.
    touched = true;
    if (kept < found.bytes.size() && (error = found.open.cut_back(kept)) != 0) return dosfs::error_text(error);
    if (kept < bytes.size() && (error = found.open.append(bytes.subspan(kept))) != 0) {
      return dosfs::error_text(error);
    }
    // Measured again because a post that arrived between the first check and the append would
    // leave the file longer than planned.
    if ((error = found.open.measure_size(size)) != 0) return dosfs::error_text(error);
    if (size != bytes.size()) return "the board wrote to it meanwhile";
    if ((error = found.open.sync()) != 0) return dosfs::error_text(error);
    return {};
  }

  // Held by reference, so the caller's base must outlive the Repair; repair_base() builds and runs
  // it within one expression.
  const msgbase::MessageBase& base_;
  const std::int16_t conference_;
  const bool dry_run_;
  dosfs::FolderLock lock_;
  FoundFile files_[msgbase::kBaseFiles];
};

}  // namespace

int repair_base(const msgbase::MessageBase& base, std::int16_t conference, bool dry_run) {
  return Repair(base, conference, dry_run).run();
}

}  // namespace veldrix::base

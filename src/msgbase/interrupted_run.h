// The rules by which a run tells what an interrupted run left in the base, from the
// intent record (intent.h) and the bytes past each file's recorded size, and what it
// does about it before its own work. `veldrix-base check` reports by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "msgbase/base_files.h"
#include "msgbase/intent.h"
#include "msgbase/location.h"

namespace veldrix::msgbase {

// What recovery found after a base file's recorded size.
struct FoundAppend {
  enum class Kind {
    nothing_ours,     // the file is as it was, or what follows is someone else's
    ours,             // the interrupted run's own bytes follow, and nothing else
    ours_then_other,  // its bytes, then bytes it did not write
    unsure,           // a part too short to tell from its checksum
    shrunk,           // smaller than the run found it: someone else cut it
  } kind = Kind::nothing_ours;
  std::uint64_t ours_length = 0;  // how many of the run's bytes are there
  // Bytes past the recorded size, or a file the run was to create: whoever's they are.
  bool anything_past = false;
  // Another writer's post shows: a whole header or index record past the recorded size
  // that is neither the run's own nor all zeros (what a lost sector reads as), or any
  // byte past the run's planned end.
  bool other_post = false;
};

// `after` holds the file's bytes from the recorded size on, at most the planned length;
// `now` is the file's size now. `records_tell_posts`: whether a whole record of this
// file is a post of its own (headers and index records are; blocks alone never are,
// since the board writes a message's header first).
FoundAppend find_our_append(const PlannedAppend& planned, std::uint64_t record_size,
                            const FileSize& now, std::span<const std::uint8_t> after,
                            bool records_tell_posts);

// Where find_interrupted_run() reads the base files from.
class BaseFileReader {
 public:
  // Reads base file `kind` (kPtr, kIdx or kDat) from `offset` into `into`, as far as it
  // holds: how many bytes it read, or the errno of a failed read, negated.
  virtual long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const = 0;

 protected:
  ~BaseFileReader() = default;
};

// The base files read whole, as `veldrix-base check` holds them.
class BaseFilesInMemory final : public BaseFileReader {
 public:
  BaseFilesInMemory(std::span<const std::uint8_t> ptr, std::span<const std::uint8_t> idx,
                    std::span<const std::uint8_t> dat)
      : files_{ptr, idx, dat} {}

  long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const override;
  // Each file there, at its length.
  BaseSizes sizes() const;

 private:
  std::span<const std::uint8_t> files_[kBaseFiles];
};

// What the interrupted run of the pending `record` left in a base whose files are `now`:
// find_our_append() for each file, on what `files` holds from its recorded size on.
// Nothing, or the errno of a failed read and the base file it failed on.
struct [[nodiscard]] BaseReadFailure {
  int error = 0;
  std::size_t file = 0;  // kPtr, kIdx or kDat
  explicit operator bool() const { return error != 0; }
};
BaseReadFailure find_interrupted_run(const IntentRecord& record, const BaseSizes& now, const BaseFileReader& files,
                         FoundAppend (&found)[kBaseFiles]);

// What a run that finds `record` does before its own work.
struct Recovery {
  // finish_removals for a pending record: every byte of the interrupted run is in the
  // base, whole, and the board posted after it; its messages count as posted.
  enum class Action { none, cut_back, finish_removals, refuse } action = Action::none;
  bool cut[kBaseFiles] = {false, false, false};  // for cut_back: the files holding our bytes
  bool some_ours = false;  // some of the interrupted run's bytes are in the base
  std::string reason;      // for refuse: what differs
};

// A pending record, decided for the base as a whole. Where no file shows another
// writer's post, every byte past the recorded sizes is the interrupted run's own, torn
// or whole (a power cut may keep any of its sectors, or a file's size without its
// data): all three are cut back to their recorded sizes. Where one does, each file's
// bytes are the run's only when they match its checksums: those are cut back, another
// writer's are left, and ours followed by another writer's refuse, unless all of the
// run's bytes are in all three files: its messages are then posted, whole, before the
// board's. A file smaller than recorded refuses either way. A committed record: its
// queue files are removed. `found` holds find_our_append() per base file;
// `base_names` name them.
Recovery decide_recovery(const IntentRecord& record, const FoundAppend (&found)[kBaseFiles],
                         const std::string (&base_names)[kBaseFiles]);

// What a refusal to act on a record ends with: how the sysop goes on.
std::string way_out_text(std::int16_t conference);

// What the intent record of a base says is left of an interrupted run, and what the
// next run does about it, in the words that `veldrix-base check`, VXCHECK.EXE and
// `veldrix --status` all show (interrupted_run_report.cpp).
struct InterruptedRun {
  enum class Kind {
    none,             // no record, or a clear one, or removals with nothing left to remove
    nothing_changed,  // pending, none of its bytes in the base: the next run clears it
    cut_back,         // pending, some of its bytes in the base: the next run cuts them off
    posted_whole,     // pending, all in the base before the board's: counted as posted
    removals_left,    // committed: posted files the next run removes
    removal_failed,   // committed: an earlier run posted them and could not remove them
    refused,          // pending, and not as the rules can finish it: runs refuse
    damaged,          // the record itself: runs refuse to start
  } kind = Kind::none;
  std::string text;  // what it means, for all but none
  std::string files_left;  // removals_left, removal_failed: the files, as a list
  // From read_interrupted_run() alone: the queue files the next run removes, or keeps,
  // rather than post them again, and the door folders whose queue the record names.
  std::vector<dosfs::FileIdentity> not_posted_again;
  std::vector<dosfs::FolderIdentity> queue_folders;

  // Whether runs into the conference stop, or files stay behind, until the sysop acts.
  bool needs_sysop() const {
    return kind == Kind::refused || kind == Kind::damaged || kind == Kind::removal_failed;
  }
};

// What `intent`, the intent record of `base` as read, says, with what follows each base
// file's recorded size read from `files`, which are `sizes` now; the queue files that a
// committed record names are looked for where it says. Nothing, or the base file whose
// read failed.
BaseReadFailure describe_interrupted_run(const MessageBase& base, std::int16_t conference,
                                         const IntentFile& intent, const BaseSizes& sizes,
                                         const BaseFileReader& files, InterruptedRun& found);

// The same with the record read first, as a run reads it (never through a link; a
// missing record reads as none). Nothing, or the file, the record or a base file,
// that could not be read.
dosfs::Failure read_interrupted_run(const MessageBase& base, std::int16_t conference, const BaseSizes& sizes,
                                    const BaseFileReader& files, InterruptedRun& found);

}  // namespace veldrix::msgbase

#include "run/queue_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "common/formatted.h"
#include "dosfs/clock.h"
#include "dosfs/files.h"
#include "dosfs/signals.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "intake/queue_name.h"
#include "run/queue_rules.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {

// Opens SDMSG.n: as written while the folder holds it so; else in the case the queue
// was last found in (a door on a case-sensitive host writes all its files alike), and
// through the resolver, which tells the missing name by its cases or lists the folder
// once, for a queue written in another case. Where the resolver has the folder's
// listing, it answers without a look-up. Never through a link: whoever may write the
// door folder could point one at a file that the run may read and the board's users
// may not, and have it posted.
class MessageFileOpener {
 public:
  explicit MessageFileOpener(dosfs::PathResolver& resolver) : resolver_(resolver) {}

  // 0 with `path` set, ENOENT when there is none (a folder of that name counts as
  // none), or the error of opening it. `missing_as_written`: an open of `name` as
  // written found nothing already.
  dosfs::Error open(const std::string& name, dosfs::DosTextReader& file, std::string& path,
                    bool missing_as_written = false) {
    if (!through_listing_ || !resolver_.has_listed("")) {
      for (const std::string& tried : {missing_as_written ? std::string() : name, in_case_found(name)}) {
        if (tried.empty()) continue;
        path = tried;
        const dosfs::Error error = open_as(path, file);
        if (error != ENOENT) return missing_if_folder(error);
      }
      through_listing_ = true;
    }
    path = resolver_.resolve(name);
    const dosfs::Error error = missing_if_folder(open_as(path, file));
    if (!error) note_case(name, dosfs::host_name_of(path));
    return error;
  }

  // Whether the queue's names are opened as written, as the door writes them.
  bool opens_as_written() const { return !through_listing_; }

  static dosfs::Error missing_if_folder(dosfs::Error error) { return error == EISDIR ? ENOENT : error; }

 private:
  static dosfs::Error open_as(const std::string& path, dosfs::DosTextReader& file) {
    return file.open(path, dosfs::Links::refuse, dosfs::Writers::refuse);
  }

  // `name` with its letters in the case the queue was last found in; empty when none
  // was, or when that is its own.
  std::string in_case_found(const std::string& name) const {
    if (case_found_.empty() || name.starts_with(case_found_)) return {};
    return case_found_ + name.substr(case_found_.size());
  }

  // The letters of `found`, the file the resolver gave for `name` ("sdmsg." of
  // "sdmsg.12"), when they are in another case than `name`'s.
  void note_case(const std::string& name, const std::string& found) {
    const std::size_t letters = name.find('.') + 1;
    if (found.size() != name.size() || found.compare(0, letters, name, 0, letters) == 0) return;
    case_found_ = found.substr(0, letters);
  }

  dosfs::PathResolver& resolver_;
  bool through_listing_ = false;
  std::string case_found_;
};

// The queue's files as the in-order parse takes them, some read ahead of it on threads
// (dosfs::ReadAhead): a window of files is read ahead once its last one is there as
// written, the door having written the ones before it first, and the next window while
// the parse takes this one; else, or while the queue is found in another case, each is
// opened as the parse reaches it. What each open gave is then looked at in order, as if
// it had been opened there: the gap, the links and writers refused, --settle and a
// flagged run's rules are decided by the parse alone. Files read ahead past the queue's
// end are closed unread.
class QueueFiles {
 public:
  QueueFiles(MessageFileOpener& opener, const std::vector<int>& numbers)
      : opener_(opener), numbers_(numbers), shape_(dosfs::read_ahead_shape()) {}

  static std::string name_of(int n) { return intake::queue_name(n); }

  // The file of numbers[i], taken in turn from 0 on: 0 with `path` set, ENOENT when
  // there is none, or the error of opening it; `file` is its reader, open or not.
  dosfs::Error open(std::size_t i, dosfs::DosTextReader*& file, std::string& path) {
    if (i >= read_end_) begin_window(i);
    if (i == window_start_ && read_end_ < numbers_.size()) begin_window(read_end_);
    if (i >= read_end_) {
      file = &in_turn_.file;
      return opener_.open(name_of(numbers_[i]), in_turn_.file, path);
    }
    dosfs::FileReadAhead& slot = ahead_->at(i);
    file = &slot.file;
    path = slot.path;
    if (slot.error != ENOENT) return MessageFileOpener::missing_if_folder(slot.error);
    return opener_.open(slot.path, slot.file, path, /*missing_as_written=*/true);
  }

 private:
  // The window from `first` read ahead, when its last file, opened first, is there: else
  // the queue ends in it (or is in another case), and each file of it is opened as the
  // parse reaches it, no window tried again before the parse is past that last file.
  void begin_window(std::size_t first) {
    if (first < shape_.one_by_one || shape_.window <= 1 || !opener_.opens_as_written()) return;
    if (missing_ && first <= *missing_) return;
    if (!ahead_) {
      ahead_ = std::make_unique<dosfs::ReadAhead>(shape_, dosfs::Links::refuse, dosfs::Writers::refuse);
    }
    const std::size_t end = std::min(first + shape_.window, numbers_.size());
    const dosfs::FileReadAhead& last = ahead_->read_now(end - 1, name_of(numbers_[end - 1]));
    if (MessageFileOpener::missing_if_folder(last.error) == ENOENT) {
      missing_ = end - 1;
      return;
    }
    names_.clear();
    for (std::size_t k = first; k + 1 < end; ++k) names_.push_back(name_of(numbers_[k]));
    ahead_->start(first, names_);
    window_start_ = first;
    read_end_ = end;
  }

  MessageFileOpener& opener_;
  const std::vector<int>& numbers_;
  const dosfs::ReadAheadShape shape_;
  dosfs::FileReadAhead in_turn_;  // a file opened as the parse reaches it
  std::unique_ptr<dosfs::ReadAhead> ahead_;
  std::vector<std::string> names_;
  std::size_t window_start_ = 0;  // where the window read ahead last begins
  std::size_t read_end_ = 0;      // the end of the files read ahead
  std::optional<std::size_t> missing_;  // the last file of a window, not there
};

// The number n of a queue file's name "SDMSG.n" in capitals, written as the run writes
// it; none for any other name.
// Reads the message of a queue file opened to be posted, and with `shown` counts what
// its text drops; then looks at the file again, once all of it that the run takes has
// been read, and closes it at once, so that a writer whose open comes after the look
// waits only for the close. The errno of a read or look that failed, or 0 with
// `why_unfinished` set when the file changed meanwhile.
dosfs::Error read_queued_message(dosfs::DosTextReader& file, const RunSettings& settings, bool shown,
                                 OutgoingMessage& message, std::size_t& dropped,
                                 std::string& why_unfinished) {
  intake::read_message_file(file, settings, message);
  if (file.read_error()) return file.read_error();
  dropped = shown ? intake::count_text_left(file, kMostDroppedCounted) : 0;
  dosfs::SinceOpen since_open;
  if (const int error = file.look_again(since_open)) return error;
  file.close();
  // A stop signal gives the leases back, which the look takes for a writer: the run
  // ends as stopped all the same, before its commit.
  why_unfinished = dosfs::stop_signal() != 0 ? "" : changed_while_read(since_open);
  return 0;
}

}  // namespace

std::string Queue::what() const {
  if (first_name == last_name) return first_name;
  return formatted("%s to %s", first_name.c_str(), last_name.c_str());
}

void print_posts(const RunAccount& account, const Queue& queue, const msgbase::RunPlan& plan) {
  for (std::size_t i = 0; i < queue.posts.size(); ++i) {
    const ShownPost& post = queue.posts[i];
    account.say(describe_post(post.file_name, plan.messages()[i], post.to_name, post.subject));
    if (post.dropped > 0) account.say(describe_cut(post.file_name, post.dropped));
  }
}

std::optional<int> read_queue(const Posting& run, const BaseSteps& steps,
                              const QueueStart& start, msgbase::RunPlan& plan, Queue& queue) {
  const RunOptions& options = run.options;
  const RunSettings& settings = run.settings;
  const DoorFlag* const flag = run.flag;
  MessageFileOpener opener(run.resolver);
  OutgoingMessage message;
  // Every message of the run is posted at its one commit, so one time stamps them all.
  const LocalTime now = dosfs::local_now();
  const std::vector<int> numbers = numbers_to_try(run.resolver, flag != nullptr, start.first);
  const std::size_t most = flag != nullptr ? numbers.size() : messages_that_fit();
  QueueFiles files(opener, numbers);
  const bool shown = options.verbose || options.dry_run;
  plan.reserve(std::min(numbers.size(), most));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (dosfs::stop_signal() != 0) return run.account.stopped();
    if (queue.files.size() == most) {
      queue.part_full = true;
      break;
    }
    const int n = numbers[i];
    const std::string name = QueueFiles::name_of(n);
    dosfs::DosTextReader* opened = nullptr;
    std::string path;
    const dosfs::Error error = files.open(i, opened, path);
    dosfs::DosTextReader& file = *opened;
    // Read after the open, so that a file written meanwhile is never dated past it.
    const std::int64_t seconds_now = dosfs::seconds_since_1970();
    // Closed once looked at, so that no writer waits for the run longer than that.
    const struct Closer {
      dosfs::DosTextReader& file;
      ~Closer() { file.close(); }
    } closer{file};
    if (error == ENOENT && flag != nullptr) continue;  // gone since the listing
    if (error == ENOENT && n <= start.posted_through) continue;  // its part was posted
    if (error == ENOENT) {
      queue.missing = n;
      break;
    }
    std::string why_unfinished;
    if (error == dosfs::kOpenForWriting) {
      why_unfinished = kOpenForWritingWhy;
    } else if (error != 0) {
      return run.account.failed(
          formatted("cannot read %s: %s", path.c_str(), dosfs::error_text(error).c_str()));
    } else if (steps.posted_earlier(file.identity())) {
      continue;
    } else if (const std::int64_t ahead = seconds_past_present(
                   file.identity(), options.settle_seconds, flag != nullptr, seconds_now)) {
      // Its date, against the flag's or the present, tells nothing: it is posted.
      if (shown) {
        run.account.say(dated_past_present_line(name, ahead, options.settle_seconds,
                                                flag != nullptr ? flag->name : std::string()));
      }
    } else if (flag != nullptr && !written_by_flag_time(file.identity(), *flag)) {
      queue.newer.push_back(name);
      continue;
    } else {
      why_unfinished = unsettled(file.identity(), options.settle_seconds, seconds_now);
    }
    std::size_t dropped = 0;
    if (why_unfinished.empty()) {
      if (file.writers_unknown() && queue.writers_unknown.empty()) {
        queue.writers_unknown =
            formatted("cannot tell whether another program has %s open for writing: %s",
                      name.c_str(), dosfs::error_text(file.writers_unknown()).c_str());
      }
      if (const dosfs::Error read_error = read_queued_message(file, settings, shown, message, dropped,
                                                    why_unfinished)) {
        return run.account.failed(formatted("cannot read %s: %s", path.c_str(),
                                            dosfs::error_text(read_error).c_str()));
      }
    }
    if (!why_unfinished.empty()) {
      queue.unfinished.push_back(formatted("%s %s", name.c_str(), why_unfinished.c_str()));
      if (flag == nullptr) break;
      continue;
    }
    if (!plan.add(message, settings, now)) {
      if (options.dry_run) print_posts(run.account, queue, plan);
      return run.account.failed(formatted("cannot post %s: %s: %s", name.c_str(),
                                          run.base.dat.shown().c_str(), msgbase::kBaseFullReason));
    }
    if (shown) queue.posts.push_back({name, message.to_name, message.subject, dropped});
    queue.files.push_back({n, dosfs::host_name_of(path), file.identity()});
    if (queue.first_name.empty()) queue.first_name = name;
    queue.last_name = name;
  }
  return std::nullopt;
}

}  // namespace veldrix::run

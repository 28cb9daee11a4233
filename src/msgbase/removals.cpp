// BaseTransaction's removals of posted queue files, and the leftovers it keeps of them.
#include "msgbase/transaction.h"

#include <cerrno>
#include <utility>

#include "common/formatted.h"

namespace veldrix::msgbase {
namespace {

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

dosfs::Failure BaseTransaction::record_leftovers() {
  if (leftovers_.empty()) return journal_.write_state(IntentState::clear);
  IntentRecord record{.state = IntentState::committed, .sequence = 0, .appends = {},
                      .message_count = 0, .folders = leftovers_};
  for (std::size_t i = 0; i < kBaseFiles; ++i) record.appends[i].before = sizes_[i];
  return write_record(std::move(record));
}

}  // namespace veldrix::msgbase

// The look of `veldrix --status` at one door folder: the settings and the host's files
// read as a run reads them, the flag, the queue (status_queue.cpp), the log's last
// line for the folder, the base's sizes and what its intent record says.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatted.h"
#include "config/host_lookup.h"
#include "config/preflight.h"
#include "config/settings.h"
#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "msgbase/base_shape.h"
#include "msgbase/plan.h"
#include "run/flag.h"
#include "run/status_facts.h"

namespace veldrix::run {
namespace {

// The most of the log's end that is read for a folder's last line: a day of a watch
// over a few dozen doors.
constexpr std::uint64_t kLogTailRead = 256 * 1024;

// A run's line for `refusal` ("veldrix: ...\n"), without the program's name and the end.
std::string refusal_words(std::string refusal) {
  constexpr std::string_view kProgram = "veldrix: ";
  if (refusal.starts_with(kProgram)) refusal.erase(0, kProgram.size());
  while (refusal.ends_with('\n')) refusal.pop_back();
  return refusal;
}

// The settings and what the host's files add, as a run reads them; false, with
// `status.trouble` said, when a run would stop there.
bool read_settings(dosfs::PathResolver& resolver, FolderStatus& status) {
  const dosfs::Error error = config::read_settings_file(resolver, status.settings);
  if (error == ENOENT) {
    status.trouble = formatted("no %s here: a run says so and posts nothing", config::kSettingsFileName);
    return false;
  }
  if (error) {
    status.trouble = formatted("cannot read %s: %s", config::kSettingsFileName, dosfs::error_text(error).c_str());
    return false;
  }
  if (const std::optional<std::string> problem = config::read_host_files(resolver, status.settings)) {
    status.trouble = *problem;
    return false;
  }
  status.settings_read = true;
  status.base = msgbase::locate_message_base(resolver, status.settings);
  if (const std::optional<std::string> refusal = config::configuration_refusal(resolver, status.settings)) {
    status.refusal = refusal_words(*refusal);
  }
  return true;
}

void look_for_flag(dosfs::PathResolver& resolver, FolderStatus& status) {
  dosfs::HeldFolder door;
  if (door.open_current() != 0) return;
  DoorFlag flag;
  if (find_flag(resolver, door, flag) != 0) return;
  status.flag_there = true;
  status.flag_name = flag.name;
  status.flag_time = dosfs::local_time_text(flag.identity.modified_seconds);
}

// The base's three files, open for reading only, as the record's judgment reads them.
class OpenedBase final : public msgbase::BaseFileReader {
 public:
  explicit OpenedBase(const msgbase::MessageBase& base) {
    for (std::size_t i = 0; i < msgbase::kBaseFiles; ++i) {
      const dosfs::Error error = files_[i].open(base.file(i).host_path, dosfs::Links::refuse);
      if (!error) sizes_[i] = {true, files_[i].identity().size};
      if (error && error != ENOENT && !failure_) failure_ = {error, base.file(i).shown()};
    }
  }

  long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const override {
    return files_[kind].read_at(offset, into);
  }
  const msgbase::BaseSizes& sizes() const { return sizes_; }
  const dosfs::Failure& failure() const { return failure_; }

 private:
  mutable dosfs::InputFile files_[msgbase::kBaseFiles];
  msgbase::BaseSizes sizes_;
  dosfs::Failure failure_;
};

void measure_room(const FolderStatus& status, const msgbase::BaseSizes& sizes, BaseRoom& room) {
  room.exists = sizes.ptr().exists || sizes.idx().exists || sizes.dat().exists;
  room.messages = sizes.idx().size / msgbase::kIndexSize;
  room.blocks = sizes.dat().size / kBlockSize;
  // The next message's text would start at this block, which no header can name.
  room.full = room.blocks > msgbase::kMaxFirstBlock;
  if (const msgbase::ShapeFault fault = msgbase::base_shape_fault(sizes)) {
    room.shape_fault = msgbase::shape_refusal(fault, status.base, status.settings.conference);
  }
}

// The base's room and its intent record, under the base's lock shared, so that a run
// posting now is not taken for an interrupted one.
void look_at_base(FolderStatus& status) {
  dosfs::FolderLock lock;
  const int locked = lock.acquire(status.base.folder, kStatusLockWait, dosfs::LockMode::shared);
  if (locked == EWOULDBLOCK) {
    status.busy += (status.busy.empty() ? "" : "; ") +
                   std::string("a veldrix run is posting into the base now: its intent record is not looked at");
  } else if (locked != 0 && locked != ENOENT) {
    status.record_error = formatted("cannot lock the message base in %s: %s", status.base.folder.c_str(),
                                    dosfs::error_text(locked).c_str());
  }
  const OpenedBase files(status.base);
  measure_room(status, files.sizes(), status.room);
  if (locked != 0) return;
  dosfs::Failure failure = files.failure();
  if (!failure) failure = msgbase::read_interrupted_run(status.base, status.settings.conference, files.sizes(),
                                                      files, status.interrupted);
  if (failure) {
    status.record_error = "cannot read " + failure.text();
    return;
  }
  status.record_looked = true;
  dosfs::HeldFolder door;
  if (door.open_current() != 0) return;
  for (const dosfs::FolderIdentity& folder : status.interrupted.queue_folders) {
    status.interrupted_here = status.interrupted_here || folder == door.identity();
  }
}

// The log's last line for `folder`, without it: "2027-01-04 04:30:00: posted ...";
// none when it holds none. Nothing, or why the log could not be read.
dosfs::Error last_line_for(const std::string& log_path, const std::string& folder, std::string& found) {
  dosfs::InputFile log;
  if (const dosfs::Error error = log.open(log_path)) return error;
  const std::uint64_t size = log.identity().size;
  const std::uint64_t from = size > kLogTailRead ? size - kLogTailRead : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - from));
  const long got = log.read_at(from, tail);
  if (got < 0) return static_cast<int>(-got);  // an errno
  const std::string whole(tail.begin(), tail.begin() + got);
  const std::string_view text(whole);
  // "<date> <time> <folder>: <what>", the date and time 19 characters.
  constexpr std::size_t kTimeLength = 19;
  const std::string after_time = " " + folder + ": ";
  std::string_view last;
  for (std::size_t start = from == 0 ? 0 : text.find('\n') + 1; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kTimeLength && line.substr(kTimeLength).starts_with(after_time)) last = line;
    start = end + 1;
  }
  if (!last.empty()) {
    found = std::string(last.substr(0, kTimeLength)) + ": " + std::string(last.substr(kTimeLength + after_time.size()));
  }
  return {};
}

}  // namespace

bool FolderStatus::needs_sysop() const {
  for (const WaitingFile& file : queue.waiting) {
    if (file.reason == WaitingFile::Reason::unreadable) return true;
  }
  return !trouble.empty() || !refusal.empty() || !record_error.empty() || interrupted.needs_sysop() ||
         room.full || !room.shape_fault.empty();
}

FolderStatus look_at_current_folder(const RunOptions& options, const std::string& log_path) {
  FolderStatus status;
  if (dosfs::current_folder(status.folder) != 0) status.folder = ".";
  status.log_path = log_path;
  if (!log_path.empty()) {
    if (const dosfs::Error error = last_line_for(log_path, status.folder, status.last_run)) {
      status.log_error = formatted("cannot read the log %s: %s", log_path.c_str(), dosfs::error_text(error).c_str());
    }
  }
  dosfs::FolderLock door_lock;
  const int locked = door_lock.acquire(".", kStatusLockWait, dosfs::LockMode::shared);
  if (locked == EWOULDBLOCK) status.busy = "a veldrix run holds this folder now: what follows may be changing";
  dosfs::PathResolver resolver(/*warnings=*/nullptr);
  look_for_flag(resolver, status);
  if (!read_settings(resolver, status)) return status;
  if (status.refusal.empty()) look_at_base(status);
  status.queue = look_at_queue(resolver, options, status.interrupted);
  return status;
}

}  // namespace veldrix::run

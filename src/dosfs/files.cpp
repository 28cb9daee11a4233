// The file classes of files.h, on the platform's calls of native_file.h. Each
// operation consults the fault seam first, so that tests reach every one of them the
// same way on every platform, and each change that succeeds is told to the change
// hook after it, so that a power-cut test sees exactly what reached the system.
#include "dosfs/files.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "dosfs/fault.h"
#include "dosfs/native_file.h"

namespace veldrix::dosfs {
namespace {

// Opens only a regular file; the seam can fail the open and the size look-up after it.
Error open_regular(const std::string& path, native::Access access, bool create, unsigned mode,
                   Links links, NativeFile& file, FileIdentity& identity) {
  file = kNoFile;
  if (const int fault = injected_fault(FileOperation::open, path)) return fault;
  if (const Error error = native::open(path, access, create, mode, links, file, identity)) {
    return error;
  }
  // Made, even when the seam fails the look-up after it: the file is there.
  if (create) report_change({FileOperation::open, path, 0, {}});
  if (const int fault = injected_fault(FileOperation::size, path)) {
    native::close(file);
    return fault;
  }
  return 0;
}

// `written` counts the bytes that reached the file, also when the write fails partway.
// `offset` is where the bytes go; for an append, the file's size before it, which is
// what the change hook is told.
int write_all(NativeFile file, std::span<const std::uint8_t> bytes, const std::string& path,
              bool at_end, std::uint64_t offset, std::uint64_t& written) {
  written = 0;
  while (!bytes.empty()) {
    const int fault = injected_fault(FileOperation::write, path);
    // A failing write first puts down about half of its bytes, as a full disk does: up
    // to the end of the last sector of the file it could take.
    const std::uint64_t half_end = (offset + bytes.size() / 2) / 512 * 512;
    const std::size_t half = half_end > offset ? static_cast<std::size_t>(half_end - offset) : 0;
    const std::span<const std::uint8_t> part = fault != 0 ? bytes.first(half) : bytes;
    const long done = part.empty() ? 0 : native::write(file, std::as_bytes(part), at_end, offset);
    if (done > 0) {
      const auto landed = part.first(static_cast<std::size_t>(done));
      report_change({FileOperation::write, path, offset, landed});
      written += landed.size();
      offset += landed.size();
      bytes = bytes.subspan(landed.size());
    }
    if (fault != 0) return fault;
    if (done < 0) return static_cast<int>(-done);
    if (done == 0) return EIO;
  }
  return 0;
}

template <typename Byte>
long read_some(NativeFile file, const std::string& path, std::span<Byte> into,
               std::uint64_t offset) {
  if (const int fault = injected_fault(FileOperation::read, path)) return -fault;
  return native::read_at(file, std::as_writable_bytes(into), offset);
}

// Reads until `into` is full or the file ends: the count, or -errno.
long read_fully(NativeFile file, const std::string& path, std::span<std::uint8_t> into,
                std::uint64_t offset) {
  std::size_t got = 0;
  while (got < into.size()) {
    const long done = read_some(file, path, into.subspan(got), offset + got);
    if (done < 0) return done;
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return static_cast<long>(got);
}

int cut_file(NativeFile file, const std::string& path, std::uint64_t size) {
  if (const int fault = injected_fault(FileOperation::truncate, path)) return fault;
  const int error = native::cut_to(file, size);
  if (error == 0) report_change({FileOperation::truncate, path, size, {}});
  return error;
}

int sync_file(NativeFile file, const std::string& path) {
  if (const int fault = injected_fault(FileOperation::sync, path)) return fault;
  const int error = native::sync(file);
  if (error == 0) report_change({FileOperation::sync, path, 0, {}});
  return error;
}

// Every time zone's offset from universal time, and so every change of one, is a
// whole number of quarter hours, from 12 hours behind it to 14 ahead.
constexpr std::uint64_t kZoneStep = 15 * 60;
constexpr std::uint64_t kWidestZoneChange = 26 * 60 * 60;

bool differ_by_a_zone_change(std::int64_t a, std::int64_t b) {
  // In unsigned arithmetic, which cannot overflow, whatever a record holds.
  const std::uint64_t apart = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                    : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return apart % kZoneStep == 0 && apart <= kWidestZoneChange;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  if (device != other.device || inode != other.inode || size != other.size ||
      modified_nanoseconds != other.modified_nanoseconds) {
    return false;
  }
  return modified_seconds == other.modified_seconds ||
         ((device & kLocalTimes) != 0 && differ_by_a_zone_change(modified_seconds, other.modified_seconds));
}

// ---- InputFile ------------------------------------------------------------------------

InputFile::~InputFile() { close(); }

Error InputFile::open(const std::string& path, Links links, Writers writers) {
  close();
  const bool refuse_writers = writers == Writers::refuse;
  const native::Access access =
      refuse_writers ? native::Access::read_unwritten : native::Access::read;
  const Error error = open_regular(path, access, false, 0, links, file_, identity_);
  if (error != 0) return error;
  writers_unknown_ = refuse_writers ? native::keep_writers_out(file_) : 0;
  if (writers_unknown_ == kOpenForWriting) {
    close();
    writers_unknown_ = 0;
    return kOpenForWriting;
  }
  writers_kept_out_ = refuse_writers && writers_unknown_ == 0;
  path_ = path;
  position_ = 0;
  size_at_open_ = identity_.size;
  return 0;
}

int InputFile::look_again(SinceOpen& found) {
  found = SinceOpen::unchanged;
  if (const int fault = injected_fault(FileOperation::size, path_)) return fault;
  if (identity_.size != size_at_open_) {  // it ended before the size its open found
    found = SinceOpen::changed;
    return 0;
  }
  return native::look_again(file_, path_, identity_, writers_kept_out_, found);
}

void InputFile::close() { native::close(file_); }

NativeFile InputFile::let_go() {
  const NativeFile file = file_;
  file_ = kNoFile;
  return file;
}

long InputFile::read(std::span<char> into) {
  if (position_ >= identity_.size) return 0;
  const long got = read_some(file_, path_, into, position_);
  if (got > 0) position_ += static_cast<std::uint64_t>(got);
  if (got == 0) identity_.size = position_;  // it shrank meanwhile: that is its end
  return got;
}

long InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  return read_fully(file_, path_, into, offset);
}

Error read_whole_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& into,
                      Links links) {
  into.clear();
  InputFile file;
  if (const Error error = file.open(path, links)) return error;
  if (file.identity().size > limit) return EFBIG;
  into.resize(static_cast<std::size_t>(file.identity().size));
  const long got = file.read_at(0, into);
  if (got < 0) {
    into.clear();
    return static_cast<int>(-got);
  }
  into.resize(static_cast<std::size_t>(got));  // a file that shrank gives what it still held
  return 0;
}

// ---- AppendFile -----------------------------------------------------------------------

AppendFile::~AppendFile() { close(); }

Error AppendFile::open_existing(const std::string& path, bool for_writing) {
  close();
  path_ = path;
  size_ = 0;
  FileIdentity identity;
  const native::Access access = for_writing ? native::Access::append : native::Access::read;
  const Error error = open_regular(path, access, false, 0, Links::follow, file_, identity);
  if (error == 0) size_ = identity.size;
  return error;
}

Error AppendFile::create(const std::string& path, unsigned mode) {
  close();
  path_ = path;
  size_ = 0;
  FileIdentity identity;
  return open_regular(path, native::Access::append, true, mode, Links::follow, file_, identity);
}

void AppendFile::close() { native::close(file_); }

int AppendFile::append(std::span<const std::uint8_t> bytes) {
  std::uint64_t written = 0;
  const int error = write_all(file_, bytes, path_, true, size_, written);
  size_ += written;
  return error;
}

int AppendFile::measure_size(std::uint64_t& size) {
  if (const int fault = injected_fault(FileOperation::size, path_)) return fault;
  if (const int error = native::size(file_, size_)) return error;
  size = size_;
  return 0;
}

long AppendFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  return read_fully(file_, path_, into, offset);
}

int AppendFile::cut_back(std::uint64_t size) {
  const int error = cut_file(file_, path_, size);
  if (error == 0) size_ = size;
  return error;
}

int AppendFile::sync() { return sync_file(file_, path_); }

// ---- RecordFile -----------------------------------------------------------------------

RecordFile::~RecordFile() { native::close(file_); }

Error RecordFile::open_existing(const std::string& path, bool for_writing) {
  native::close(file_);
  path_ = path;
  FileIdentity identity;
  const native::Access access = for_writing ? native::Access::read_write : native::Access::read;
  return open_regular(path, access, false, 0, Links::refuse, file_, identity);
}

Error RecordFile::open_or_create(const std::string& path, unsigned mode, bool& created) {
  created = false;
  const Error error = open_existing(path);
  if (error != ENOENT) return error;
  FileIdentity identity;
  const Error create_error =
      open_regular(path, native::Access::read_write, true, mode, Links::refuse, file_, identity);
  created = create_error == 0;
  return create_error;
}

// ---- LogFile --------------------------------------------------------------------------

LogFile::~LogFile() { native::close(file_); }

Error LogFile::open(const std::string& path) {
  constexpr unsigned kLogMode = 0644;
  native::close(file_);
  path_ = path;
  refusal_.clear();
  bool shared_folder = false;
  if (const Error error = native::check_log_way(path, shared_folder, refusal_)) return error;
  FileIdentity identity;
  Error error = ENOENT;
  // Made by another run between the two opens: then it opens as it is.
  for (int attempt = 0; attempt < 2 && error == ENOENT; ++attempt) {
    error = open_regular(path, native::Access::append, false, 0, Links::refuse, file_, identity);
    if (error != ENOENT) break;
    error = open_regular(path, native::Access::append, true, kLogMode, Links::refuse, file_,
                         identity);
    if (error == EEXIST) error = ENOENT;
  }
  if (error == 0 && shared_folder) {
    error = native::check_log_in_shared_folder(file_, path, refusal_);
    if (error != 0) native::close(file_);
  }
  return error;
}

int LogFile::write_line(std::string_view line) {
  std::string text = on_one_line(line);
  text += native::kLogLineEnd;
  const std::span<const char> whole(text);
  const int fault = injected_fault(FileOperation::write, path_);
  // A failing write puts down part of the line first, as a nearly full disk does.
  const std::span<const char> part = fault != 0 ? whole.first(whole.size() / 2) : whole;
  const long done =
      part.empty() ? 0 : native::write(file_, std::as_bytes(part), /*at_end=*/true, 0);
  if (fault == 0 && done == static_cast<long>(whole.size())) return 0;
  if (done > 0) take_back(whole.first(static_cast<std::size_t>(done)));
  if (fault != 0) return fault;
  // A short count tells no error; the disk's room is what a write to the end of a file
  // runs out of (a second write would say, but would put the rest of the line apart
  // from its start, after another run's line perhaps).
  return done < 0 ? static_cast<int>(-done) : ENOSPC;
}

// Best effort: a log that cannot be cut keeps the piece, and the run's warning says
// that the line was not written. What remains is the moment between the look at the
// end and the cut, in which another run's line could land behind the piece and be cut
// with it: no call compares and cuts at once, and a lock that every run waited for
// would let anyone who can read the log hold them all.
void LogFile::take_back(std::span<const char> written) {
  std::uint64_t size = 0;
  if (native::size(file_, size) != 0 || size < written.size()) return;
  const std::uint64_t start = size - written.size();
  std::vector<std::uint8_t> tail(written.size());
  if (read_fully(file_, path_, tail, start) != static_cast<long>(tail.size())) return;
  if (!std::equal(tail.begin(), tail.end(), written.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
      })) {
    return;
  }
  cut_file(file_, path_, start);
}

int RecordFile::read_all(std::uint64_t limit, std::vector<std::uint8_t>& into) {
  into.clear();
  if (const int fault = injected_fault(FileOperation::size, path_)) return fault;
  std::uint64_t size = 0;
  if (const int error = native::size(file_, size)) return error;
  if (size > limit) return EFBIG;
  into.resize(static_cast<std::size_t>(size));
  const long got = read_fully(file_, path_, into, 0);
  if (got < 0) return static_cast<int>(-got);
  into.resize(static_cast<std::size_t>(got));
  return 0;
}

long RecordFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  return read_fully(file_, path_, into, offset);
}

int RecordFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::uint64_t written = 0;
  return write_all(file_, bytes, path_, false, offset, written);
}

int RecordFile::replace_all(std::span<const std::uint8_t> bytes) {
  if (const int error = write_at(0, bytes)) return error;
  return cut_back(bytes.size());
}

int RecordFile::cut_back(std::uint64_t size) { return cut_file(file_, path_, size); }

int RecordFile::sync() { return sync_file(file_, path_); }

}  // namespace veldrix::dosfs

// Binary file operations on host paths. Each reports failure as an errno value (0 for
// success), or as an Error where it can also find a condition of our own (error.h), so
// callers can name the failure's text with error_text(). Every file
// is opened without blocking and looked at with fstat before it is used: a FIFO, a
// device or a socket in place of a file is refused at once (kNotRegularFile) instead
// of holding the run, and a folder gives EISDIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/error.h"

namespace veldrix::dosfs {

// An open file as the platform knows it: a descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// Whether an open takes a symbolic link (on Windows, any reparse point) in place of the
// file to what it leads to, or refuses it as kNotRegularFile. A file that someone else
// may have planted in a folder they can write is opened only as itself: a link there
// could lead a run started by root to a file that only root may read or write.
enum class Links { follow, refuse };

// Whether an open takes a file that another program has open for writing, or refuses
// it as kOpenForWriting. A queue file that the door (or DOSBox for it) still holds is
// not whole yet. While the file stays open, no other program can begin to write it:
// on Linux a read lease makes a writer's open wait for our close, on Windows the open
// denies write sharing.
enum class Writers { allow, refuse };

// A failed operation on a file, as it travels up to the one line that reports it: the
// error (none: nothing failed) and the file as the sysop knows it.
struct [[nodiscard]] Failure {
  Error code;
  std::string path;

  explicit operator bool() const { return code != 0; }
  // "<path>: <the system's text>"
  std::string text() const { return path + ": " + error_text(code); }
};

// What tells one file from another of the same name: a queue file that was replaced
// after it was posted is a new message. Where the system's numbers outlast a mount,
// `device` and `inode` are its device and inode numbers (on Windows the volume's
// serial number and the file index). On a file system that numbers its files afresh
// at each mount (FAT, exFAT, network shares, FUSE: files-posix.cpp), `device` is
// kIdentityByPath with the file system's kind, `inode` a hash of the folder's path
// below the mount and the file's name, and the time is what the file system keeps of
// it: such an identity survives a remount and a reboot.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;

  // Equal fields; for times kept in local time (kLocalTimes), also seconds that differ
  // by a change of the system's time zone alone.
  bool operator==(const FileIdentity& other) const;
};

// The marks of an identity by path, in bits that no device number (32 bits on Linux)
// nor volume serial number (32 bits) has; the low 32 bits name the file system.
inline constexpr std::uint64_t kIdentityByPath = std::uint64_t{1} << 63;
// Times that the file system keeps in local time, which the system turns into
// universal time with the zone it had when it started (FAT on Linux): a reboot after
// a change of daylight-saving time moves them by the hour.
inline constexpr std::uint64_t kLocalTimes = std::uint64_t{1} << 62;

// The identity of the file at `path` (0), or ENOENT, or another errno.
int file_identity(const std::string& path, FileIdentity& identity);

// What became of an open file since its open, as InputFile::look_again() finds it.
enum class SinceOpen {
  unchanged,
  // Another program has begun to open it for writing: the lease that kept writers out
  // is broken (only where the open refused writers and was granted one).
  opened_for_writing,
  // Its size or modification time differ from what the open found.
  changed,
};

// A file read from start to end: the settings file, a message file, a host file.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // 0; ENOENT; EISDIR for a folder; kNotRegularFile (also for a link refused);
  // kOpenForWriting when `writers` refuses a file that another program writes; or the
  // errno of the open or fstat.
  Error open(const std::string& path, Links links = Links::follow, Writers writers = Writers::allow);
  void close();
  // Gives the open file up unclosed, for another thread to close with the platform
  // layer's close (read_ahead.cpp): closed as far as this object goes.
  NativeFile let_go();
  bool is_open() const { return file_ != kNoFile; }
  const FileIdentity& identity() const { return identity_; }
  // After an open that refuses writers: why the system could not tell whether another
  // program has the file open for writing (no lease for a file of another owner, a
  // file system without leases), or 0 when it told.
  Error writers_unknown() const { return writers_unknown_; }
  // Once the file has been read: whether it is still as the open found it, in `found`
  // (0), or the errno of looking. What another program wrote meanwhile may not be in
  // what was read, and the file may not be whole yet.
  int look_again(SinceOpen& found);

  // Up to `into.size()` bytes from the current position: the count (0 at the end), or
  // -errno. A file read to its size as fstat gave it counts as ended without asking
  // the system again.
  long read(std::span<char> into);
  // Up to `into.size()` bytes from `offset`; the count, or -errno.
  long read_at(std::uint64_t offset, std::span<std::uint8_t> into);

 private:
  NativeFile file_ = kNoFile;
  std::string path_;
  FileIdentity identity_;
  std::uint64_t position_ = 0;
  std::uint64_t size_at_open_ = 0;  // identity_.size follows a file that shrank
  bool writers_kept_out_ = false;
  Error writers_unknown_;
};

// Reads the whole regular file at `path` into `into`. A file of more than `limit`
// bytes is not read and gives EFBIG.
Error read_whole_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& into,
                      Links links = Links::follow);

// One of the message base's files, opened once per run and only ever appended to.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens the file if it exists (0, with its size), else stays closed and gives ENOENT;
  // kNotRegularFile or another errno when it cannot be used. `for_writing` false opens
  // it read-only, for a run that changes nothing.
  Error open_existing(const std::string& path, bool for_writing = true);
  // Creates the file anew with `mode` (not narrowed by the umask).
  Error create(const std::string& path, unsigned mode);
  void close();

  bool is_open() const { return file_ != kNoFile; }
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Writes all of `bytes` at the end, as one call where the system takes it so. When
  // it fails partway, size() still counts what reached the file, for cutting it back.
  int append(std::span<const std::uint8_t> bytes);
  // The size as the system has it now, counting what others appended; size() follows.
  int measure_size(std::uint64_t& size);
  // Up to `into.size()` bytes from `offset`; the count, or -errno.
  long read_at(std::uint64_t offset, std::span<std::uint8_t> into);
  int cut_back(std::uint64_t size);
  int sync();  // the data and the size on disk (fdatasync)

 private:
  NativeFile file_ = kNoFile;
  std::string path_;
  std::uint64_t size_ = 0;
};

// A small file rewritten in place, never replaced, so that its folder entry, once
// synced, stays durable. It is never opened through a link (kNotRegularFile): the
// folder that holds it may be writable by others.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the file if it exists; ENOENT when it does not, kNotRegularFile for a link.
  Error open_existing(const std::string& path, bool for_writing = true);
  // Opens it, creating it with `mode` when it does not exist; `created` says so.
  Error open_or_create(const std::string& path, unsigned mode, bool& created);
  bool is_open() const { return file_ != kNoFile; }

  // The whole file, at most `limit` bytes (EFBIG past that).
  int read_all(std::uint64_t limit, std::vector<std::uint8_t>& into);
  // Up to `into.size()` bytes from `offset`: the count (fewer at the end), or -errno.
  long read_at(std::uint64_t offset, std::span<std::uint8_t> into);
  int write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  int cut_back(std::uint64_t size);
  // The file's bytes made `bytes`: written from the start, the rest cut off.
  int replace_all(std::span<const std::uint8_t> bytes);
  int sync();

 private:
  NativeFile file_ = kNoFile;
  std::string path_;
};

// The sysop's log, which each run appends one line to. It is opened for appending, or
// created with mode 0644, never through a link at its last component. On POSIX it is
// opened only where no one but root and the user veldrix runs as could put something
// else at its path, since root opens it: each folder on the way from / belongs to one
// of them and is writable by no one else (its group only when that is root's), save a
// sticky folder such as /tmp, where the entry below it must be theirs, and a log
// directly in one must be theirs too and have no other name (a hard link there could
// lead to any file of root's). A link on the way is followed where it lies in such a
// folder. Each line goes to the end in one write, so that the lines of runs writing at
// the same time never mix, and is written whole or not at all.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // 0; kUntrustedFolder; kNotRegularFile (also for a link); or the errno of the open.
  Error open(const std::string& path);
  bool is_open() const { return file_ != kNoFile; }
  const std::string& path() const { return path_; }
  // Why open() refused the log for where it lies: the folder, and what lets others
  // change it.
  const std::string& refusal() const { return refusal_; }
  // Appends `line`, its control characters shown as "?" (on_one_line()), and a line
  // feed, in one write. When the system takes only part of it (a full disk), what it
  // took is cut off again, so that no line is left without its end: only while the
  // log still ends with those bytes, since a run appending right after would lose its
  // line to the cut.
  int write_line(std::string_view line);

 private:
  void take_back(std::span<const char> written);

  NativeFile file_ = kNoFile;
  std::string path_;
  std::string refusal_;
};

// Makes the entries of a folder (files created or removed in it) durable.
int sync_folder(const std::string& folder);

int remove_file(const std::string& path);

// The permission bits of the file at `path`, when it exists.
bool permission_bits(const std::string& path, unsigned& mode);

// The current folder as an absolute host path (0), or the errno of looking it up.
int current_folder(std::string& folder);

// The folder at `path` as an absolute host path, the way there as the sysop named it
// (0); ENOTDIR when it is no folder, or the errno of looking it up.
int absolute_folder(const std::string& path, std::string& folder);

// Makes the folder at `path` the current one: 0, or the errno.
int change_folder(const std::string& path);

}  // namespace veldrix::dosfs

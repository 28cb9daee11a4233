// The few calls on an open file that each platform makes in its own way; files.cpp
// builds the file classes of files.h on them, and consults the fault seam around them.
// For the platform layer only. Every call reports failure as an errno value, or as an
// Error where it can find a condition of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dosfs/files.h"

namespace veldrix::dosfs::native {

// read_unwritten reads a file that no other program may have open for writing: on
// Windows the open denies write sharing, and fails as kOpenForWriting while another
// handle writes; elsewhere it opens as read, for keep_writers_out() to ask.
enum class Access { read, read_unwritten, append, read_write };

// Opens the file at `path`, which must exist (or, with `create`, must not yet exist;
// it is then made with `mode` where the platform has permission bits). The file is
// kept only when it is a regular one: a folder gives EISDIR, anything else
// kNotRegularFile, as does a link when `links` refuses it. `identity` receives what the
// open file says of itself.
Error open(const std::string& path, Access access, bool create, unsigned mode, Links links,
           NativeFile& file, FileIdentity& identity);
void close(NativeFile& file);

// Up to `into.size()` bytes from `offset`: the count (0 at the end), or -errno.
long read_at(NativeFile file, std::span<std::byte> into, std::uint64_t offset);
// Some of `bytes`, at `offset` or (`at_end`) at the end as it is now, whoever else
// appends: the count, or -errno.
long write(NativeFile file, std::span<const std::byte> bytes, bool at_end, std::uint64_t offset);

int size(NativeFile file, std::uint64_t& size);
int cut_to(NativeFile file, std::uint64_t size);
// The data and the size on disk.
int sync(NativeFile file);

// For a file opened with Access::read_unwritten: 0 when no other program has it open
// for writing, nor can begin to until it is closed; kOpenForWriting while one has; or
// the errno of why the system cannot tell. On Linux a read lease, which the close
// gives back; on Windows the open has already told.
Error keep_writers_out(NativeFile file);

// After the file opened at `path` has been read: whether it is still as its open found
// it (`opened`), in `found`, by the cheapest look that tells; `writers_kept_out`: it was
// opened with Access::read_unwritten and keep_writers_out() gave 0. On Linux, while the
// lease holds, no open for writing nor a cut can have come (a writer's open breaks it,
// and waits for our close, or for the kernel's lease-break-time): one fcntl; without a
// lease, fstat's size and time. On Windows the open keeps writers out until the close:
// nothing to look at. On DOS, whose sharing modes count only where SHARE is loaded,
// the size and time of the folder entry, which a writer's close or commit brings up to
// date (a handle keeps what its own open found). 0, or the errno of looking.
int look_again(NativeFile file, const std::string& path, const FileIdentity& opened,
               bool writers_kept_out, SinceOpen& found);

// What look_again() makes of a file's size and time now, against its open's.
inline SinceOpen size_or_time_changed(const FileIdentity& opened, const FileIdentity& now) {
  const bool same = now.size == opened.size && now.modified_seconds == opened.modified_seconds &&
                    now.modified_nanoseconds == opened.modified_nanoseconds;
  return same ? SinceOpen::unchanged : SinceOpen::changed;
}

// How a line of the sysop's log ends: as the platform's own text files end a line, so
// that its editors and TYPE show one line per line.
extern const char kLogLineEnd[];

// Before the sysop's log at `path` is opened (LogFile in files.h): 0 when no one but
// root and the user the run is could change what the path leads to, else
// kUntrustedFolder with `refusal` naming the folder and why, or the errno of looking.
// `shared_folder` tells that the log's own folder is sticky and lets others add names
// to it, like /tmp: the log opened there is then checked by check_log_in_shared_folder().
// Where the platform has no owners to check, 0.
Error check_log_way(const std::string& path, bool& shared_folder, std::string& refusal);
// The log opened in such a folder: 0 when it is root's (or the run's user's) and has no
// other name, else kUntrustedFolder with `refusal` saying why.
Error check_log_in_shared_folder(NativeFile file, const std::string& path, std::string& refusal);

}  // namespace veldrix::dosfs::native

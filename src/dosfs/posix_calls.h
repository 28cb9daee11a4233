// What the -posix files of the platform layer share: calls retried while a signal
// interrupts them, the identities of files and folders as stat tells them, by
// device and inode or, on a file system that numbers its inodes afresh at each mount,
// by path (files-posix.cpp), and the read leases given back when the run is stopped.
// For those files only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/files.h"
#include "dosfs/folder.h"

namespace veldrix::dosfs::posix {

// Runs `call`, which returns 0 or -1 with errno set, again while a signal interrupts
// it: 0, or the errno of its failure.
template <typename Call>
int retried(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// How the identities on the file system of the open `file` (or of what `path` names),
// whose device stat gave as `device`, are made: 0 by device and inode, else the
// `device` of its identities by path (kIdentityByPath, files.h).
std::uint64_t identity_mark(int file, dev_t device);
std::uint64_t identity_mark_at(const std::string& path, dev_t device);

// The key of a folder in identities by path: a hash of its path below the root of the
// mount that holds it, so that it stays the folder's wherever the file system is
// mounted next. `folder` is its absolute path, `device` the device stat gives it.
std::uint64_t folder_key(std::string_view folder, dev_t device);

// What stat says of the entry `name` of a folder: under `mark` 0 by device and inode,
// else by `folder_key` and `name`, with the time as the file system keeps it.
FileIdentity identity_of(const struct stat& info, std::uint64_t mark, std::uint64_t folder_key,
                         std::string_view name);
// The same of the file at `path` (its folder taken from the path, or the current one).
FileIdentity identity_at(const std::string& path, const struct stat& info, std::uint64_t mark);
// What stat says of the folder at the absolute `path`.
FolderIdentity folder_identity_of(const struct stat& info, std::uint64_t mark, std::string_view path);

// Gives back every read lease the run holds (native::keep_writers_out()), at once: for
// the stop signals' handler, which may call it at any moment, on any thread.
void give_back_read_leases();

}  // namespace veldrix::dosfs::posix

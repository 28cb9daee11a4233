// A folder held open by its descriptor (a handle on Windows), so that what the run
// looks up, removes and syncs in it by name stays in this one folder, whatever is
// renamed, removed or linked in its place meanwhile. The door folder is held so for
// the removals of its queue; recovery holds the folder that the intent record names,
// once its identity matches the recorded one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/files.h"

namespace veldrix::dosfs {

// What tells one folder from another: device and inode on POSIX, volume serial and
// file index on Windows.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FolderIdentity&) const = default;
};

// When a file last changed in any way (written, its times set, renamed, linked): its
// status change time on POSIX, its change time on Windows. No call sets it, so a file
// written again with its old modification time put back still shows as changed. DOS
// keeps none: zero there.
struct ChangeTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool operator==(const ChangeTime&) const = default;
};

// A file for HeldFolder::remove_each_if_unchanged(): its name in the folder and the
// identity it must still have.
struct FileToRemove {
  std::string name;
  FileIdentity identity;
};

// A list of at least this many files is removed on threads (threads.h), more of them
// for a longer list: each removal of a file whose blocks are on disk waits while the
// system frees them, and those waits overlap; for a shorter list starting threads
// costs more than they save. Under the fault seam's hooks a list of two files or more
// takes a thread per file (sixteen at most), so that the tests that fail, hold and kill
// runs meet that path.
inline constexpr std::size_t kFewestRemovalsOnThreads = 16;

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The current folder; path() is then its absolute host path.
  int open_current();
  // The folder at the absolute host path `path`, following no symbolic link (nor, on
  // Windows, a junction) at any of its components: ELOOP when one is a link,
  // ENOTDIR when one is not a folder.
  int open(const std::string& path);
  void close();

  bool is_open() const { return folder_ != kNoFile; }
  const FolderIdentity& identity() const { return identity_; }
  const std::string& path() const { return path_; }
  // The host path of `name` in it, for messages and the fault seam.
  std::string path_of(const std::string& name) const;

  // The identity of the entry `name` in the folder, not following a link: ENOENT, or
  // kNotRegularFile for a link or anything else that is not a regular file.
  Error file_identity(const std::string& name, FileIdentity& identity) const;
  // The change time of the entry `name` in the folder, not following a link: ENOENT, or
  // kNotRegularFile for a link or anything else that is not a regular file.
  Error change_time(const std::string& name, ChangeTime& time) const;
  // Removes the entry `name` in the folder (never a folder).
  int remove(const std::string& name) const;
  // Removes `name` only while it is the file of `identity`: 0 once removed, ENOENT when
  // it is gone or another file (or no regular file) stands in its place.
  int remove_if_unchanged(const std::string& name, const FileIdentity& identity) const;
  // remove_if_unchanged() for each of `files`, in no set order (on several threads for
  // a long list); the outcomes in the order of `files`.
  std::vector<int> remove_each_if_unchanged(const std::vector<FileToRemove>& files) const;
  // Makes the folder's entries durable (fsync; nothing to do on Windows).
  int sync() const;

  // For a watch, which holds its folders for as long as it runs (not on DOS, which has
  // none). Makes the folder the current one, wherever it is now (on Windows, where a
  // handle cannot be made current, by its path, which must still lead to it: ENOENT
  // when it does not).
  int make_current() const;
  // Whether `path`, its links followed, names this very folder now.
  bool is_named_by(const std::string& path) const;
  // Whether the folder was removed since it was opened.
  bool was_removed() const;

 private:
  std::string path_for_seam(const std::string& name) const;

  NativeFile folder_ = kNoFile;
  FolderIdentity identity_;
  std::string path_;
};

}  // namespace veldrix::dosfs

// What the -dos files of the platform layer share: DOS's calls on paths and handles
// through int 21h, each reporting failure as an errno value. For those files only.
#pragma once

#include <cstdint>
#include <string>

#include "dosfs/files.h"

namespace veldrix::dosfs::dos {

// What a directory search (4Eh) tells of one entry.
struct DirectoryEntry {
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  char name[13] = {};
};
inline constexpr std::uint8_t kDirectoryAttribute = 0x10;
inline constexpr std::uint8_t kVolumeAttribute = 0x08;

// The first entry that `pattern` matches (normal, hidden, system files and, with
// `folders`, folders), or the errno of why none: ENOENT when none matches.
int find_first(const std::string& pattern, bool folders, DirectoryEntry& entry);
// The next one after find_first or find_next: 0, ENOENT after the last.
int find_next(DirectoryEntry& entry);

// 0 when `path` names a folder, ENOTDIR when it names something else, else the errno.
int folder_error(const std::string& path);

// The full path that DOS makes of `path` (60h, TRUENAME): drive, root and every
// component in capitals.
int full_path(const std::string& path, std::string& full);

// The identity of a file from its directory entry: the drive as device, a hash of its
// full path as inode (DOS has no file numbers), its size and time.
FileIdentity identity_of(const std::string& full, const DirectoryEntry& entry);

// Seconds since 1970 of a local date and time, as if local time were UTC: DOS knows no
// time zone, so the clock and the files' times count alike.
std::int64_t seconds_since_1970(int year, int month, int day, int hour, int minute, int second);

// Calls on a handle.
int seek(std::uint16_t handle, std::uint8_t from, std::uint32_t offset, std::uint32_t& position);
int close(std::uint16_t handle);

}  // namespace veldrix::dosfs::dos

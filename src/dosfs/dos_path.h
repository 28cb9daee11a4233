// DOS paths on the POSIX host. The board lives in folders that a DOS emulator mounts
// as drives, so a DOS path is turned into a host path by these rules:
//  - every "\" (and "/") separates components; repeated separators count as one;
//  - a leading drive "X:" is the folder named by VELDRIX_DRIVE_X ("C:FOO" is that
//    folder + "/FOO"); when the variable is unset, empty or names no existing folder,
//    the drive is unmapped: the path resolves to nothing, and the resolver keeps the
//    first such path for the run to refuse;
//  - a path rooted with "\" is on the current drive: the mapped drive whose folder
//    holds the current folder (the innermost, when drives nest); with no such drive it
//    is rooted at "/". A path rooted with "/" is a host path and stands as it is; a
//    relative one stays relative to the current folder;
//  - "." is skipped, and ".." goes up one folder but never above a drive's folder, as
//    on DOS: above the current drive's folder for a relative path either;
//  - a component that does not exist under its exact name matches the folder's entries
//    case-insensitively (ASCII), as DOS emulators do; among several matches the first
//    in byte order wins; with no match it keeps the name as written, which is what a
//    file created anew is called.
// The current drive is looked up once per resolver, which lives for one run in one
// current folder. Each folder is listed at most once per resolver; later
// look-ups in a listed folder are answered from the listing. A name that appears during
// the run under another case is then not found, and one that went is still named:
// either way the open that follows tells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veldrix::dosfs {

// The folder that holds what `host_path` names: all before its last component, the
// root kept whole ("/" on POSIX, "C:\" on Windows); "." when there is no folder part.
std::string host_folder_of(const std::string& host_path);

// The last component of `host_path`: a file's name as its folder spells it.
std::string host_name_of(const std::string& host_path);

// `name` inside the host folder `folder`.
std::string host_path_in(const std::string& folder, std::string_view name);

// Whether `host_path` is the root folder of the host (of one of its drives on Windows).
bool is_host_root(const std::string& host_path);

// `host_path` as a path from the root: a relative one is taken inside the current
// folder, once, so that it names the same file after the run changes folder (a path
// with a root already, "C:x" and "\x" on Windows among them, is kept as it is). 0, or
// the errno of looking up the current folder.
int absolute_host_path(const std::string& host_path, std::string& absolute);

// The first path a run met on a drive it cannot map.
struct UnmappedDrive {
  std::string variable;  // VELDRIX_DRIVE_X
  std::string dos_path;
  std::string reason;    // "is not set", "is empty", or why its folder cannot be used

  // "cannot resolve <dos path>: <variable> <reason>", for a line on stderr.
  std::string what() const;
};

// A folder whose entries take more bytes than this (some thousands of them) costs more
// to list than a run spends on a message: a run looks names up there one by one.
inline constexpr std::uint64_t kCheapListingBytes = 64 * 1024;

class PathResolver {
 public:
  // Warnings go to `warnings` (none when it is null), one per unmapped drive, each
  // starting with `program`.
  explicit PathResolver(std::FILE* warnings = stderr, const char* program = "veldrix");
  PathResolver(PathResolver&&) noexcept;
  PathResolver& operator=(PathResolver&&) noexcept;
  ~PathResolver();

  // The host path for `dos_path`, or an empty string when its drive is not mapped;
  // every file operation on an empty path fails as if the file did not exist, so a
  // run checks first_unmapped() before it relies on what it found.
  std::string resolve(std::string_view dos_path);

  // The first path resolve() met on an unmapped drive; none while every drive it met
  // was mapped.
  const std::optional<UnmappedDrive>& first_unmapped() const { return first_unmapped_; }
  // How many folders were listed to match a name's case.
  std::size_t listings_read() const { return listings_read_; }

  // The names, in capitals and each once, of the regular files in the host folder
  // `folder` ("" for the current one) whose names start with `upper_prefix` in any
  // case, in no set order; none when it cannot be listed. Taken from the folder's
  // listing, read here only when no look-up has read it yet, so that a folder of many
  // files is never listed twice.
  std::vector<std::string> regular_files_starting(const std::string& folder,
                                                  std::string_view upper_prefix);
  // Whether listing the host folder `folder` ("" for the current one) costs more than
  // looking names up there one by one: its entries take more than kCheapListingBytes.
  // Asked of the system once per folder.
  bool listing_is_costly(const std::string& folder);
  // Whether a look-up has listed the host folder `folder` already.
  bool has_listed(const std::string& folder) const;

 private:
  struct Drive {
    bool looked_up = false;
    std::string folder;  // as the variable names it; empty when unmapped
    std::string reason;
  };
  // A folder's entries by their names in capitals, each group in byte order; empty and
  // not complete when the folder could not be listed.
  struct Listing {
    bool complete = false;
    std::unordered_map<std::string, std::vector<std::string>> by_upper_name;
    std::unordered_set<std::string> not_regular_files;  // folders, links and devices
  };
  struct CurrentDrive {
    bool looked_up = false;
    std::optional<std::string> folder;  // none: no mapped drive holds the current folder
    std::size_t depth = 0;              // folders between it and the current folder
  };

  const Drive& drive(char upper_letter);
  const CurrentDrive& current_drive();
  const Listing& listing(const std::string& folder);
  void note_unmapped(char upper_letter, std::string_view dos_path);
  // `name` in `folder` as the folder spells it; `found` says whether it exists.
  std::optional<std::string> first_other_case(const std::string& folder, std::string_view name);
  std::string find_entry(const std::string& folder, std::string_view name, bool& found);

  // What the resolver has learnt of the host's drives and folders, made at the first
  // path it maps. The DOS program's resolver hands paths on as written and learns
  // nothing (dos_path-dos.cpp), so it carries none of it.
  struct Memory;
  Memory& memory();

  std::FILE* warnings_;
  const char* program_;
  std::unique_ptr<Memory> memory_;
  std::size_t listings_read_ = 0;
  std::optional<UnmappedDrive> first_unmapped_;
};

}  // namespace veldrix::dosfs

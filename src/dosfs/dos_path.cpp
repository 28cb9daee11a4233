#include "dosfs/dos_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "dosfs/files.h"
#include "dosfs/host_folders.h"

namespace veldrix::dosfs {
namespace {

constexpr std::size_t kAsFarAsTheHostGoes = SIZE_MAX;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

// The folders below `outer` down to `inner`, both absolute and free of "." and "..";
// none when `inner` does not lie in `outer`.
std::optional<std::size_t> depth_below(const std::string& outer, const std::string& inner) {
  const char separator = host::separator();
  const std::string prefix = outer.ends_with(separator) ? outer : outer + separator;
  if (inner != outer && !inner.starts_with(prefix)) return std::nullopt;
  std::size_t depth = 0;
  bool in_name = false;
  for (std::size_t i = std::min(prefix.size(), inner.size()); i < inner.size(); ++i) {
    if (inner[i] != separator && !in_name) ++depth;
    in_name = inner[i] != separator;
  }
  return depth;
}

// Splits a DOS path's components off its front, skipping separators.
std::string_view next_component(std::string_view& path) {
  while (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
  std::size_t end = 0;
  while (end < path.size() && !is_separator(path[end])) ++end;
  const std::string_view name = path.substr(0, end);
  path.remove_prefix(end);
  return name;
}

}  // namespace

struct PathResolver::Memory {
  std::array<Drive, 26> drives{};
  std::array<bool, 26> warned{};
  CurrentDrive current_drive;
  std::unordered_map<std::string, Listing> listings;
  std::unordered_map<std::string, bool> costly_listings;
};

PathResolver::PathResolver(std::FILE* warnings, const char* program)
    : warnings_(warnings), program_(program) {}
PathResolver::PathResolver(PathResolver&&) noexcept = default;
PathResolver& PathResolver::operator=(PathResolver&&) noexcept = default;
PathResolver::~PathResolver() = default;

PathResolver::Memory& PathResolver::memory() {
  if (memory_ == nullptr) memory_ = std::make_unique<Memory>();
  return *memory_;
}

const PathResolver::Drive& PathResolver::drive(char upper_letter) {
  Drive& drive = memory().drives[static_cast<std::size_t>(upper_letter - 'A')];
  if (drive.looked_up) return drive;
  drive.looked_up = true;
  const std::string variable = std::string("VELDRIX_DRIVE_") + upper_letter;
  const std::optional<std::string> folder = host::environment_variable(variable);
  if (!folder) {
    drive.folder = host::native_drive(upper_letter).value_or("");
    drive.reason = host::unset_drive_reason(upper_letter);
  } else if (folder->empty()) {
    drive.reason = "is empty";
  } else if (const int error = host::folder_error(*folder)) {
    drive.reason = "names " + *folder + ": " + error_text(error);
  } else {
    drive.folder = *folder;
  }
  return drive;
}

const PathResolver::CurrentDrive& PathResolver::current_drive() {
  CurrentDrive& current = memory().current_drive;
  if (current.looked_up) return current;
  current.looked_up = true;
  const std::optional<std::string> here = host::real_path(".");
  if (!here) return current;
  std::size_t innermost = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const Drive& mapped = drive(letter);
    if (mapped.folder.empty()) continue;
    const std::optional<std::string> folder = host::real_path(mapped.folder);
    if (!folder || (current.folder && folder->size() <= innermost)) continue;
    if (const std::optional<std::size_t> depth = depth_below(*folder, *here)) {
      current.folder = mapped.folder;
      current.depth = *depth;
      innermost = folder->size();
    }
  }
  return current;
}

const PathResolver::Listing& PathResolver::listing(const std::string& folder) {
  const auto [at, added] = memory().listings.try_emplace(folder);
  Listing& entries = at->second;
  if (!added) return entries;
  std::vector<host::FolderEntry> found;
  if (!host::list_folder(folder, found)) return entries;
  ++listings_read_;
  for (host::FolderEntry& entry : found) {
    if (!entry.regular_file) entries.not_regular_files.insert(entry.name);
    entries.by_upper_name[ascii_upper(entry.name)].push_back(std::move(entry.name));
  }
  for (auto& [upper, names] : entries.by_upper_name) std::sort(names.begin(), names.end());
  entries.complete = true;
  return entries;
}

// The other cases of a name of few letters (a queue file's), in the order a sorted
// listing would hold them (capitals before small letters, the first letter weighing
// most), that exist in `folder`: the first of them, none when none does, or the name
// itself when it has too many letters to try every case.
std::optional<std::string> PathResolver::first_other_case(const std::string& folder,
                                                          std::string_view name) {
  constexpr std::size_t kMostLettersTried = 5;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_upper(name[i]) != ascii_lower(name[i])) letters.push_back(i);
  }
  if (letters.size() > kMostLettersTried) return std::string(name);
  std::string variant(name);
  for (unsigned cases = 0; cases < (1u << letters.size()); ++cases) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const bool small = (cases >> (letters.size() - 1 - i)) & 1u;
      const char letter = name[letters[i]];
      variant[letters[i]] = small ? ascii_lower(letter) : ascii_upper(letter);
    }
    if (variant != name && host::exists(host_path_in(folder, variant))) return variant;
  }
  return std::nullopt;
}

bool PathResolver::listing_is_costly(const std::string& folder) {
  const auto [at, added] = memory().costly_listings.try_emplace(folder, false);
  if (added) at->second = host::entries_size(folder) > kCheapListingBytes;
  return at->second;
}

// A name missing as written is looked for in its other cases before its folder is
// listed, when it has few letters (a queue file's): that it is missing in a door folder
// of a great many files is then told by a few look-ups, and where such a folder holds
// it in another case, that case is taken without a listing. The first case a sorted
// listing would hold is the one a listing would give.
std::string PathResolver::find_entry(const std::string& folder, std::string_view name,
                                     bool& found) {
  const auto cached = memory().listings.find(folder);
  const bool listed = cached != memory().listings.end() && cached->second.complete;
  if (!listed) {
    found = host::exists(host_path_in(folder, name));
    if (found || cached != memory().listings.end() || host::names_ignore_case()) return std::string(name);
    const std::optional<std::string> other = first_other_case(folder, name);
    if (!other) return std::string(name);
    if (*other != name && listing_is_costly(folder)) {
      found = true;
      return *other;
    }
  }
  const Listing& entries = listed ? cached->second : listing(folder);
  const auto group = entries.by_upper_name.find(ascii_upper(name));
  found = group != entries.by_upper_name.end();
  if (!found) return std::string(name);
  const std::vector<std::string>& names = group->second;
  // The exact name wins over the other cases.
  if (std::binary_search(names.begin(), names.end(), name)) return std::string(name);
  return names.front();
}

bool PathResolver::has_listed(const std::string& folder) const {
  if (memory_ == nullptr) return false;
  const auto listed = memory_->listings.find(folder);
  return listed != memory_->listings.end() && listed->second.complete;
}

std::vector<std::string> PathResolver::regular_files_starting(const std::string& folder,
                                                            std::string_view upper_prefix) {
  const Listing& entries = listing(folder);
  std::vector<std::string> files;
  for (const auto& [upper, names] : entries.by_upper_name) {
    if (!upper.starts_with(upper_prefix)) continue;
    const bool regular = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return !entries.not_regular_files.contains(name);
    });
    if (regular) files.push_back(upper);
  }
  return files;
}

void PathResolver::note_unmapped(char upper_letter, std::string_view dos_path) {
  const std::size_t index = static_cast<std::size_t>(upper_letter - 'A');
  UnmappedDrive unmapped{std::string("VELDRIX_DRIVE_") + upper_letter, std::string(dos_path),
                         memory().drives[index].reason};
  if (warnings_ != nullptr && !memory().warned[index]) {
    memory().warned[index] = true;
    std::fprintf(warnings_, "%s: %s\n", program_, unmapped.what().c_str());
  }
  if (!first_unmapped_) first_unmapped_ = std::move(unmapped);
}

std::string PathResolver::resolve(std::string_view dos_path) {
  const std::string_view whole = dos_path;
  std::string host;
  // How far ".." may climb above where the path starts: not at all from a root; from
  // the current folder, up to the current drive's folder, looked up only when needed.
  std::optional<std::size_t> climbs_left = 0;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && is_drive_letter(dos_path[0])) {
    const char letter = ascii_upper(dos_path[0]);
    host = drive(letter).folder;
    if (host.empty()) {
      note_unmapped(letter, whole);
      return {};
    }
    dos_path.remove_prefix(2);
  } else if (dos_path.starts_with('\\')) {
    host = current_drive().folder.value_or(host::current_root());
  } else if (dos_path.starts_with('/')) {
    host = "/";
  } else {
    climbs_left.reset();
  }

  // What each component added, so that ".." can take it back.
  struct Step {
    std::size_t length_before;
    bool found_before;
  };
  std::vector<Step> steps;
  bool found = true;
  for (std::string_view name = next_component(dos_path); !name.empty();
       name = next_component(dos_path)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!steps.empty()) {
        host.resize(steps.back().length_before);
        found = steps.back().found_before;
        steps.pop_back();
      } else {
        if (!climbs_left) {
          climbs_left = current_drive().folder ? current_drive().depth : kAsFarAsTheHostGoes;
        }
        if (*climbs_left == 0) continue;
        if (*climbs_left != kAsFarAsTheHostGoes) --*climbs_left;
        host = host_path_in(host, "..");
      }
      continue;
    }
    steps.push_back({host.size(), found});
    host = host_path_in(host, found ? find_entry(host, name, found) : std::string(name));
  }
  return host;
}

}  // namespace veldrix::dosfs

// On DOS a DOS path is the host path: DOS resolves drives, the current folder and the
// names' case itself, so the resolver hands paths on as written and never finds a
// drive unmapped.
#include "dosfs/dos_path.h"
#include "dosfs/host_folders.h"
#include "dosfs/int21_calls.h"

namespace veldrix::dosfs {

namespace host {

char separator() { return '\\'; }

// "C:\", "C:" or "\"; none for a relative path.
std::size_t root_length(std::string_view path) {
  std::size_t length = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (path.size() > length && (path[length] == '\\' || path[length] == '/')) ++length;
  return length;
}

bool is_root(std::string_view path) { return !path.empty() && root_length(path) == path.size(); }

}  // namespace host

// Nothing to remember: DOS maps the drives and matches the names' case itself.
struct PathResolver::Memory {};

PathResolver::PathResolver(std::FILE* warnings, const char* program)
    : warnings_(warnings), program_(program) {}
PathResolver::PathResolver(PathResolver&&) noexcept = default;
PathResolver& PathResolver::operator=(PathResolver&&) noexcept = default;
PathResolver::~PathResolver() = default;

std::string PathResolver::resolve(std::string_view dos_path) { return std::string(dos_path); }

// A DOS folder is listed with a directory search, which no size of it foretells.
bool PathResolver::listing_is_costly(const std::string&) { return false; }

// Nothing is listed to match a name's case: DOS matches names itself.
bool PathResolver::has_listed(const std::string&) const { return false; }

// A search for "PREFIX*.*" in the folder: DOS matches the names in any case and gives
// them in capitals.
std::vector<std::string> PathResolver::regular_files_starting(const std::string& folder,
                                                            std::string_view upper_prefix) {
  ++listings_read_;
  std::vector<std::string> files;
  const bool has_extension = upper_prefix.find('.') != std::string_view::npos;
  const std::string pattern = host_path_in(folder, std::string(upper_prefix) + (has_extension ? "*" : "*.*"));
  dos::DirectoryEntry entry;
  for (int error = dos::find_first(pattern, false, entry); error == 0; error = dos::find_next(entry)) {
    files.emplace_back(entry.name);
  }
  return files;
}

}  // namespace veldrix::dosfs

// The host paths' helpers of dos_path.h, on every platform; the DOS program, whose
// paths are DOS's own, has them too.
#include <string>
#include <string_view>

#include "common/formatted.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/host_folders.h"

namespace veldrix::dosfs {
namespace {

bool is_host_separator(char c) { return c == '/' || c == host::separator(); }

}  // namespace

std::string host_folder_of(const std::string& host_path) {
  const std::size_t root = host::root_length(host_path);
  std::size_t end = host_path.size();
  while (end > root && !is_host_separator(host_path[end - 1])) --end;
  while (end > root && is_host_separator(host_path[end - 1])) --end;
  return end == 0 ? "." : host_path.substr(0, end);
}

std::string host_name_of(const std::string& host_path) {
  std::size_t start = host_path.size();
  while (start > 0 && !is_host_separator(host_path[start - 1])) --start;
  return host_path.substr(start);
}

std::string host_path_in(const std::string& folder, std::string_view name) {
  if (folder.empty() || is_host_separator(folder.back())) return folder + std::string(name);
  return folder + host::separator() + std::string(name);
}

bool is_host_root(const std::string& host_path) { return host::is_root(host_path); }

int absolute_host_path(const std::string& host_path, std::string& absolute) {
  if (host::root_length(host_path) > 0) {
    absolute = host_path;
    return 0;
  }
  std::string folder;
  if (const int error = current_folder(folder)) return error;
  absolute = host_path_in(folder, host_path);
  return 0;
}

std::string UnmappedDrive::what() const {
  return formatted("cannot resolve %s: %s %s", dos_path.c_str(), variable.c_str(), reason.c_str());
}

}  // namespace veldrix::dosfs

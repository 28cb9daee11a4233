#include "run/preflight.h"

#include <cerrno>

#include "config/host_lookup.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "msgbase/records.h"

namespace veldrix::run {
namespace {

std::string node_file(const RunSettings& settings) {
  return settings.host_directory + std::string(config::kNodeFileName);
}

bool exists(const std::string& host_path) {
  dosfs::FileIdentity identity;
  return dosfs::file_identity(host_path, identity) != ENOENT;
}

// Whether the current folder holds any of the conference's three base files.
bool base_in_current_folder(dosfs::PathResolver& resolver, std::int16_t conference) {
  for (const char* extension : {"PTR", "IDX", "DAT"}) {
    if (exists(resolver.resolve(msgbase::base_file_name(conference, extension)))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> configuration_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings,
                                                 std::string_view program) {
  const std::string start = std::string(program) + ": ";
  resolver.resolve(node_file(settings));
  const std::string message_folder = resolver.resolve(settings.message_directory);
  if (const std::optional<dosfs::UnmappedDrive>& unmapped = resolver.first_unmapped()) {
    return start + unmapped->what() + "\n";
  }
  if (dosfs::is_host_root(message_folder)) {
    return start + "cannot use message directory \"" + settings.message_directory +
           "\": it resolves to the host's root folder " + message_folder + "\n";
  }
  if (const std::optional<std::string> refusal = missing_board_refusal(resolver, settings)) {
    return start + *refusal + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> missing_board_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings) {
  const std::string host_path = resolver.resolve(node_file(settings));
  if (host_path.empty() || exists(host_path)) return std::nullopt;
  if (base_in_current_folder(resolver, settings.conference)) return std::nullopt;
  return "no " + std::string(config::kNodeFileName) + " in the host directory " +
         settings.host_directory + " (" + dosfs::host_folder_of(host_path) +
         "): no board there, and the current folder holds no base of conference " +
         std::to_string(settings.conference) +
         "; check the host directory in VELDRIX.CFG and the VELDRIX_DRIVE_ variables";
}

std::optional<std::string> missing_node_note(dosfs::PathResolver& resolver,
                                             const RunSettings& settings) {
  const std::string dos_path = node_file(settings);
  const std::string host_path = resolver.resolve(dos_path);
  dosfs::FileIdentity identity;
  if (host_path.empty() || dosfs::file_identity(host_path, identity) != ENOENT) return std::nullopt;
  return "veldrix: " + dos_path + " (" + host_path +
         ") does not exist: the message base in the current folder is used\n";
}

}  // namespace veldrix::run

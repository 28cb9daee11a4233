#include "run/preflight.h"

#include <cerrno>

#include "config/host_lookup.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"

namespace veldrix::run {
namespace {

std::string node_file(const RunSettings& settings) {
  return settings.host_directory + std::string(config::kNodeFileName);
}

}  // namespace

std::optional<std::string> configuration_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings) {
  resolver.resolve(node_file(settings));
  const std::string message_folder = resolver.resolve(settings.message_directory);
  if (const std::optional<dosfs::UnmappedDrive>& unmapped = resolver.first_unmapped()) {
    return "veldrix: " + unmapped->what() + "\n";
  }
  if (dosfs::is_host_root(message_folder)) {
    return "veldrix: cannot use message directory \"" + settings.message_directory +
           "\": it resolves to the host's root folder " + message_folder + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> missing_node_note(dosfs::PathResolver& resolver,
                                             const RunSettings& settings) {
  const std::string dos_path = node_file(settings);
  const std::string host_path = resolver.resolve(dos_path);
  dosfs::FileIdentity identity;
  if (host_path.empty() || dosfs::file_identity(host_path, identity) != ENOENT) return std::nullopt;
  return "veldrix: " + dos_path + " (" + host_path +
         ") does not exist: the message base is looked for in the current folder\n";
}

}  // namespace veldrix::run

#include "config/preflight.h"

#include <cerrno>

#include "common/formatted.h"
#include "config/host_lookup.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "msgbase/records.h"

namespace veldrix::config {
namespace {

std::string node_file(const RunSettings& settings) {
  return settings.host_directory + kNodeFileName;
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
  resolver.resolve(node_file(settings));
  const std::string message_folder = resolver.resolve(settings.message_directory);
  std::string refusal;
  if (const std::optional<dosfs::UnmappedDrive>& unmapped = resolver.first_unmapped()) {
    refusal = unmapped->what();
  } else if (dosfs::is_host_root(message_folder)) {
    refusal = formatted("cannot use message directory \"%s\": it resolves to the host's root folder %s",
                        settings.message_directory.c_str(), message_folder.c_str());
  } else if (std::optional<std::string> missing = missing_board_refusal(resolver, settings)) {
    refusal = std::move(*missing);
  } else {
    return std::nullopt;
  }
  return formatted("%.*s: %s\n", static_cast<int>(program.size()), program.data(), refusal.c_str());
}

std::optional<std::string> missing_board_refusal(dosfs::PathResolver& resolver,
                                                 const RunSettings& settings) {
  const std::string host_path = resolver.resolve(node_file(settings));
  if (host_path.empty() || exists(host_path)) return std::nullopt;
  if (base_in_current_folder(resolver, settings.conference)) return std::nullopt;
  return formatted("no %s in the host directory %s (%s): no board there, and the current "
                   "folder holds no base of conference %d; check the host directory in "
                   "VELDRIX.CFG and the VELDRIX_DRIVE_ variables",
                   kNodeFileName, settings.host_directory.c_str(),
                   dosfs::host_folder_of(host_path).c_str(), settings.conference);
}

std::optional<std::string> missing_node_note(dosfs::PathResolver& resolver,
                                             const RunSettings& settings) {
  const std::string dos_path = node_file(settings);
  const std::string host_path = resolver.resolve(dos_path);
  dosfs::FileIdentity identity;
  if (host_path.empty() || dosfs::file_identity(host_path, identity) != ENOENT) return std::nullopt;
  return formatted("veldrix: %s (%s) does not exist: the message base in the current folder is used\n",
                   dos_path.c_str(), host_path.c_str());
}

}  // namespace veldrix::config

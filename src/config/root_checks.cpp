#include "config/root_checks.h"

#include "common/formatted.h"
#include "config/host_lookup.h"
#include "config/settings.h"
#include "dosfs/root_safety.h"

namespace veldrix::config {
namespace {

std::optional<std::string> refusal(const std::string& path, dosfs::RootUse use,
                                   std::string_view instead) {
  if (path.empty()) return std::nullopt;  // an unmapped drive, which preflight.h refuses
  const std::optional<dosfs::Distrust> distrust = dosfs::distrust_as_root(path, use);
  if (!distrust) return std::nullopt;
  std::string line = formatted("%s %s, so a run as root does not trust it", distrust->path.c_str(),
                               distrust->why.c_str());
  if (!distrust->change.empty()) line += ": " + distrust->change + ", or ";
  else line += "; ";
  return line.append(instead);
}

}  // namespace

std::optional<std::string> door_refusal_as_root(std::string_view instead) {
  return refusal(".", dosfs::RootUse::folder, instead);
}

std::optional<std::string> folder_refusal_as_root(const std::string& folder, std::string_view instead) {
  return refusal(folder, dosfs::RootUse::folder, instead);
}

std::optional<std::string> steering_refusal_as_root(dosfs::PathResolver& resolver,
                                                    const RunSettings& settings,
                                                    bool settings_file, std::string_view instead) {
  if (!dosfs::is_root()) return std::nullopt;
  if (settings_file) {
    const std::string path = resolver.resolve(kSettingsFileName);
    if (std::optional<std::string> line = refusal(path, dosfs::RootUse::read_file, instead)) return line;
  }
  for (const char* name : {kNodeFileName, kConferenceFileName}) {
    const std::string path = resolver.resolve(settings.host_directory + name);
    if (std::optional<std::string> line = refusal(path, dosfs::RootUse::read_file, instead)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> base_refusal_as_root(const msgbase::MessageBase& base,
                                                std::string_view instead) {
  if (!dosfs::is_root()) return std::nullopt;
  if (std::optional<std::string> line = refusal(base.folder, dosfs::RootUse::folder, instead)) {
    return line;
  }
  for (const msgbase::BaseFile* file : {&base.ptr, &base.idx, &base.dat, &base.intent}) {
    if (std::optional<std::string> line = refusal(file->host_path, dosfs::RootUse::written, instead)) {
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace veldrix::config

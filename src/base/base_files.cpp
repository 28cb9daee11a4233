/*
 * Turns a conference number into the set of files that make up its message base, then reads such
 * files into memory. locate_base has to succeed first, since the BaseFile values handed to the two
 * loaders come out of the MessageBase it fills. The loaders share one path: load_headers only
 * words the line for a missing file and leaves the rest to load_base_file.
 */
#include "base/base_files.h"

#include <cerrno>

#include "base/output.h"
#include "config/host_lookup.h"
#include "config/preflight.h"
#include "config/settings.h"
#include "dosfs/files.h"

namespace veldrix::base {

bool locate_base(const std::optional<std::string>& directory, std::int16_t conference,
                 dosfs::PathResolver& resolver, msgbase::MessageBase& base) {
  RunSettings settings;
  if (directory) {
    settings.message_directory = *directory;
    const char last = settings.message_directory.back();
    if (last != '/' && last != '\\') settings.message_directory += '/';
  } else {
    const dosfs::Error error = config::read_settings_file(resolver, settings);
    if (error == ENOENT) {
      fail("cannot find VELDRIX.CFG here: run in the door folder, or name the base's folder "
           "with --dir");
      return false;
    }
    if (error != 0) {
      fail("cannot read VELDRIX.CFG: %s", dosfs::error_text(error).c_str());
      return false;
    }
    const config::HostFileRead node = config::lookup_message_directory(resolver, settings);
    // A missing host file does not end the search here; the refusal check below still judges the
    // settings.
    if (node.error != 0 && node.error != ENOENT) {
      fail("cannot read %s: %s", node.path.c_str(), dosfs::error_text(node.error).c_str());
      return false;
    }
  }
  settings.conference = conference;
  // As veldrix refuses to post there: a base that is not beside the door is the
  // board's, not one to look for in the current folder.
  if (!directory) {
    if (const std::optional<std::string> refusal = config::missing_board_refusal(resolver, settings)) {
      fail("%s", refusal->c_str());
      return false;
    }
  }
  base = msgbase::locate_message_base(resolver, settings);
  return true;
}

bool load_base_file(const msgbase::BaseFile& file, std::vector<std::uint8_t>& bytes,
                    const std::string& when_missing) {
  const dosfs::Error error = dosfs::read_whole_file(file.host_path, kMaxBaseFileSize, bytes);
  if (error == 0) return true;
  if (error == ENOENT && !when_missing.empty()) {
    fail("%s", when_missing.c_str());
  } else {
    // The EFBIG wording repeats kMaxBaseFileSize as plain text, so the two must change together.
    fail("cannot read %s: %s", file.shown().c_str(),
         error == EFBIG ? "larger than 64 MiB, more than any message base holds"
                        : dosfs::error_text(error).c_str());
  }
  return false;
}

bool load_headers(std::int16_t conference, const msgbase::BaseFile& ptr,
                  std::vector<std::uint8_t>& bytes) {
  return load_base_file(ptr, bytes, "conference " + std::to_string(conference) +
                                        " has no message base: there is no " + ptr.shown());
}

}  // namespace veldrix::base

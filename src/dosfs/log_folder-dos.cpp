// Where the sysop's log may lie, on DOS: anywhere. DOS has no users, owners or links.
// Its lines end as DOS text does, in CR LF.
#include "dosfs/native_file.h"

namespace veldrix::dosfs {

const char native::kLogLineEnd[] = "\r\n";

Error native::check_log_way(const std::string&, bool& shared_folder, std::string&) {
  shared_folder = false;
  return 0;
}

Error native::check_log_in_shared_folder(NativeFile, const std::string&, std::string&) { return 0; }

}  // namespace veldrix::dosfs

// Where the sysop's log may lie, on Windows: nothing to check here. There is no root
// whose runs become the folders' owners; what may write a folder is its access list's
// to say, and the open refuses a reparse point at the log's own name (files-win32.cpp).
#include "dosfs/native_file.h"

namespace veldrix::dosfs {

// Notepad before Windows 10, and the type and find of the command prompt, want CR LF.
const char native::kLogLineEnd[] = "\r\n";

Error native::check_log_way(const std::string&, bool& shared_folder, std::string&) {
  shared_folder = false;
  return 0;
}

Error native::check_log_in_shared_folder(NativeFile, const std::string&, std::string&) { return 0; }

}  // namespace veldrix::dosfs

// veldrix: posts the door's queued message files into the board's message base.
#include <cstdio>
#include <cstring>

#include "run/driver.h"

namespace {

constexpr const char* kHelp =
    "Usage: veldrix [--verbose] [--dry-run]\n"
    "Posts SDMSG.1, SDMSG.2, ... from the current directory into the message base of\n"
    "the conference that VELDRIX.CFG names. Run it in the folder that holds VELDRIX.CFG.\n"
    "DOS drives map to folders through VELDRIX_DRIVE_C, VELDRIX_DRIVE_D, ...\n"
    "\n"
    "  --verbose  show the settings, the resolved paths and each post on stderr\n"
    "  --dry-run  show the same, but write and remove nothing\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when the run ends normally, 1 when a message could not be posted,\n"
    "128 + N when signal N stopped the run between messages.\n";

}  // namespace

int main(int argc, char** argv) {
  veldrix::run::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) options.verbose = true;
    if (std::strcmp(argv[i], "--dry-run") == 0) options.dry_run = true;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("veldrix " VELDRIX_VERSION "\n", stdout);
      return 0;
    }
  }
  return veldrix::run::run_veldrix(options);
}

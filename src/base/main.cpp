// veldrix-base: lists, reads and checks a conference's message base, which those
// commands only read: no base file is opened for writing. `post` appends one notice
// through the transaction of a veldrix run (base/post.h); `repair` mends a base whose
// files disagree (base/repair.h). Here the command line (base/options.h) is handed to
// the command it names.
#include <optional>

#include "base/base_files.h"
#include "base/check.h"
#include "base/list.h"
#include "base/options.h"
#include "base/output.h"
#include "base/post.h"
#include "base/read.h"
#include "base/repair.h"
#include "dosfs/dos_path.h"
#include "dosfs/lock.h"
#include "dosfs/standard_streams.h"
#include "msgbase/location.h"

namespace {

using namespace veldrix;
using base::fail;
using base::kExitTrouble;

int run_command(const base::Invocation& run) {
  dosfs::PathResolver resolver(stderr, "veldrix-base");
  msgbase::MessageBase base;
  if (!base::locate_base(run.directory, run.conference, resolver, base)) return kExitTrouble;
  // It takes the lock as a run does, exclusively, itself.
  if (run.command == "repair") return base::repair_base(base, run.conference, run.dry_run);
  // Shared with other readers; a veldrix run holds it exclusively while it posts.
  dosfs::FolderLock lock;
  if (const int error = lock.acquire(base.folder, msgbase::kBaseLockWait, dosfs::LockMode::shared)) {
    return fail("cannot lock the message base in %s: %s", base.folder.c_str(),
                dosfs::lock_failure_text(error, msgbase::kBaseLockWait).c_str());
  }
  if (run.command == "check") return base::check_conference(base, run.conference);
  if (run.command == "list") return base::list_messages(base, run.conference, run.json);
  return base::read_message(base, run.conference, run.number, run.raw);
}

}  // namespace

int main(int argc, char** argv) {
  veldrix::dosfs::use_binary_standard_streams();
  argv = veldrix::dosfs::arguments_in_utf8(argc, argv);
  veldrix::base::Invocation run;
  if (const std::optional<int> status = veldrix::base::parse_arguments(argc, argv, run)) return *status;
  if (run.command == "post") return veldrix::base::post_notice(run.post);
  const int status = run_command(run);
  return veldrix::base::output_written() ? status : veldrix::base::kExitOutputFailed;
}

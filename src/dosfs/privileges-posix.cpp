#include "dosfs/privileges.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dosfs/files.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {

// The group goes before the user, while the run may still change it, and the
// supplementary groups before both. A run that could become root again after all
// would not be the folder's owner alone: that is a failure too.
int become_owner_of_folder(const std::string& path) {
  if (::geteuid() != 0) return 0;
  struct stat folder;
  if (::stat(path.c_str(), &folder) != 0) return errno;
  if (folder.st_uid == 0) return 0;
  if (::setgroups(0, nullptr) != 0) return errno;
  if (::setgid(folder.st_gid) != 0) return errno;
  if (::setuid(folder.st_uid) != 0) return errno;
  if (::setuid(0) == 0) return EPERM;
  return 0;
}

int become_owner_of_current_folder() { return become_owner_of_folder("."); }
namespace {

constexpr useconds_t kWaitStepMicroseconds = 20000;

int status_of(int waited) {
  if (WIFSIGNALED(waited)) return 128 + WTERMSIG(waited);
  return WEXITSTATUS(waited);
}

// Waits for `child`; a stop signal that comes meanwhile goes on to it, once, and the
// child stops as a run does. waitpid() is restarted after our handler, so it is asked
// without blocking.
int wait_for(pid_t child) {
  bool passed_on = false;
  for (;;) {
    int waited = 0;
    const pid_t done = ::waitpid(child, &waited, WNOHANG);
    if (done == child) return status_of(waited);
    if (done < 0 && errno != EINTR) return 128 + SIGKILL;
    if (!passed_on && stop_signal() != 0) {
      ::kill(child, stop_signal());
      passed_on = true;
    }
    ::usleep(kWaitStepMicroseconds);
  }
}

}  // namespace

int run_in_folder(const std::string& folder, const std::function<int()>& run, int& status) {
  if (const int error = change_folder(folder)) return error;
  if (::geteuid() != 0) {
    status = run();
    return 0;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    const int run_status = run();
    std::fflush(nullptr);
    ::_exit(run_status);
  }
  status = wait_for(child);
  return 0;
}

}  // namespace veldrix::dosfs

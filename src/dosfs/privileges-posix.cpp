#include "dosfs/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/signals.h"

namespace veldrix::dosfs {

namespace {

// The user as the user database has it, with the groups it lists the user in: the
// groups go before the user, while the run may still change them. A run that could
// become root again after all would not be the folder's owner alone: that is a
// failure too.
Error become_user(uid_t user) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // Some systems tell a missing entry by one of these, others by no error at all.
  if (found == nullptr) return error == 0 || error == ENOENT || error == ESRCH ? kUnknownOwner : Error(error);
  if (::initgroups(found->pw_name, found->pw_gid) != 0) return errno;
  if (::setgid(found->pw_gid) != 0) return errno;
  if (::setuid(user) != 0) return errno;
  if (::setuid(0) == 0) return EPERM;
  return 0;
}

}  // namespace

// The folder's owner is taken from the folder opened, so that the user is the owner of
// the very folder the run then works in.
Error become_owner_of_folder(const std::string& path) {
  if (::geteuid() != 0) return 0;
  const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return errno;
  struct stat folder;
  Error error = ::fstat(opened, &folder) == 0 ? 0 : errno;
  ::close(opened);
  if (!error && folder.st_uid != 0) error = become_user(folder.st_uid);
  return error;
}

Error become_owner_of_current_folder() { return become_owner_of_folder("."); }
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

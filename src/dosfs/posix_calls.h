// What the -posix files of the platform layer share: calls retried while a signal
// interrupts them, a file's identity as stat tells it, and the read leases given back
// when the run is stopped. For those files only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "dosfs/files.h"

namespace veldrix::dosfs::posix {

// Runs `call`, which returns 0 or -1 with errno set, again while a signal interrupts
// it: 0, or the errno of its failure.
template <typename Call>
int retried(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Gives back every read lease the run holds (native::keep_writers_out()), at once: for
// the stop signals' handler, which may call it at any moment, on any thread.
void give_back_read_leases();

inline FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

}  // namespace veldrix::dosfs::posix

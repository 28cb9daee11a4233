#include "base/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "dosfs/files.h"

namespace veldrix::base {

int fail(const char* format, ...) {
  std::fputs("veldrix-base: ", stderr);
  std::va_list values;
  va_start(values, format);
  std::vfprintf(stderr, format, values);
  va_end(values);
  std::fputc('\n', stderr);
  return kExitTrouble;
}

// The stream's error stays set, so it is reported once only.
bool output_written() {
  static bool reported = false;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (!reported) fail("cannot write to standard output: %s", dosfs::error_text(errno).c_str());
  reported = true;
  return false;
}

}  // namespace veldrix::base

#include "dosfs/standard_streams.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace veldrix::dosfs {

int read_standard_input(std::uint64_t limit, std::string& into) {
  into.clear();
  std::array<char, 16384> buffer;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    into.append(buffer.data(), got);
    if (into.size() > limit) return EFBIG;
    if (got == buffer.size()) continue;
    if (std::ferror(stdin)) return errno != 0 ? errno : EIO;
    return 0;
  }
}

}  // namespace veldrix::dosfs

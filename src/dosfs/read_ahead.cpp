// Files read ahead of their parse on the platform's threads (text_reader.h); the DOS
// program, which has one thread, reads them in turn (read_ahead-dos.cpp).
#include "dosfs/text_reader.h"

#include "dosfs/threads.h"

namespace veldrix::dosfs {

void read_ahead(std::span<const std::string> paths, std::span<FileReadAhead> into, Links links,
                Writers writers, std::size_t threads) {
  run_spread(paths.size(), threads, [&](std::size_t i) {
    into[i].error = into[i].file.open(paths[i], links, writers);
    if (into[i].error == 0) into[i].file.read_first_buffer();
  });
}

}  // namespace veldrix::dosfs

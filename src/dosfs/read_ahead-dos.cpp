// DOS runs one program on one thread: the files are read in turn on it, with none of
// the tasks that read_ahead.cpp hands the threads of the hosted systems (a task costs
// code that the DOS program's one segment has no room for). read_ahead_shape() asks
// for no window on DOS, so a run reads each file as its parse reaches it.
#include "dosfs/text_reader.h"

namespace veldrix::dosfs {

void read_ahead(std::span<const std::string> paths, std::span<FileReadAhead> into, Links links,
                Writers writers, std::size_t) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    into[i].error = into[i].file.open(paths[i], links, writers);
    if (into[i].error == 0) into[i].file.read_first_buffer();
  }
}

}  // namespace veldrix::dosfs

// DOS runs one program on one thread: read_ahead_shape() asks for no window there, so
// a run opens each file as its parse reaches it and never makes a ReadAhead. These are
// its plain forms, each file opened and closed at once on the one thread, without the
// tasks of read_ahead.cpp (a task costs code that the DOS program's one segment has no
// room for).
#include "dosfs/native_file.h"
#include "dosfs/text_reader.h"

namespace veldrix::dosfs {

ReadAhead::ReadAhead(ReadAheadShape shape, Links links, Writers writers)
    : shape_(shape), links_(links), writers_(writers), slots_(new FileReadAhead[2 * shape.window]),
      threads_(1) {}

ReadAhead::~ReadAhead() = default;

FileReadAhead& ReadAhead::slot(std::size_t position) { return slots_[position % (2 * shape_.window)]; }

const FileReadAhead& ReadAhead::read_now(std::size_t position, const std::string& path) {
  FileReadAhead& file = slot(position);
  file.path = path;
  file.error = file.file.open(path, links_, writers_);
  if (!file.error) file.file.read_first_buffer();
  return file;
}

void ReadAhead::start(std::size_t first, std::span<std::string> paths) {
  for (std::size_t k = 0; k < paths.size(); ++k) read_now(first + k, paths[k]);
}

FileReadAhead& ReadAhead::at(std::size_t position) { return slot(position); }

void ReadAhead::close_soon(NativeFile file) { native::close(file); }

void ReadAhead::hand_closes_over() {}

}  // namespace veldrix::dosfs

// Files read ahead of their parse on the platform's threads (text_reader.h); the DOS
// program, which has one thread, reads them in turn (read_ahead-dos.cpp).
#include <algorithm>
#include <utility>

#include "dosfs/native_file.h"
#include "dosfs/text_reader.h"

namespace veldrix::dosfs {
namespace {

// The files whose closes are handed to the threads together: a hand-over may wake a
// thread, which costs about what a close does. A writer that opens a file once the
// parse has looked at it waits for the closes of a few more files' parse.
constexpr std::size_t kClosedTogether = 8;

void open_and_read(FileReadAhead& file, Links links, Writers writers) {
  file.error = file.file.open(file.path, links, writers);
  if (!file.error) file.file.read_first_buffer();
}

}  // namespace

ReadAhead::ReadAhead(ReadAheadShape shape, Links links, Writers writers)
    : shape_(shape), links_(links), writers_(writers),
      slots_(new FileReadAhead[2 * shape.window]), threads_(shape.threads) {
  for (std::size_t i = 0; i < 2 * shape_.window; ++i) slots_[i].file.closed_by_ = this;
  closing_.reserve(kClosedTogether);
}

ReadAhead::~ReadAhead() {
  for (std::size_t i = 0; i < 2 * shape_.window; ++i) {
    threads_.wait_for(std::exchange(slots_[i].task, 0));
    slots_[i].file.close();
  }
  hand_closes_over();
}

FileReadAhead& ReadAhead::slot(std::size_t position) { return slots_[position % (2 * shape_.window)]; }

const FileReadAhead& ReadAhead::read_now(std::size_t position, const std::string& path) {
  FileReadAhead& file = slot(position);
  threads_.wait_for(std::exchange(file.task, 0));
  file.path = path;
  open_and_read(file, links_, writers_);
  return file;
}

// Each thread takes a run of neighbouring files, so that the first files of the window
// are there first, for the parse.
void ReadAhead::start(std::size_t first, std::span<std::string> paths) {
  const std::size_t each = (paths.size() + shape_.threads - 1) / shape_.threads;
  for (std::size_t from = 0; from < paths.size(); from += each) {
    const std::size_t to = std::min(from + each, paths.size());
    for (std::size_t k = from; k < to; ++k) {
      FileReadAhead& file = slot(first + k);
      threads_.wait_for(std::exchange(file.task, 0));
      file.file.close();  // here, so that the open on a thread has nothing to close
      file.path.swap(paths[k]);
    }
    const std::size_t task = threads_.hand_over([this, first, from, to] {
      for (std::size_t k = from; k < to; ++k) open_and_read(slot(first + k), links_, writers_);
    });
    for (std::size_t k = from; k < to; ++k) slot(first + k).task = task;
  }
}

FileReadAhead& ReadAhead::at(std::size_t position) {
  FileReadAhead& file = slot(position);
  threads_.wait_for(std::exchange(file.task, 0));
  return file;
}

void ReadAhead::close_soon(NativeFile file) {
  closing_.push_back(file);
  if (closing_.size() == kClosedTogether) hand_closes_over();
}

void ReadAhead::hand_closes_over() {
  if (closing_.empty()) return;
  threads_.hand_over([files = std::exchange(closing_, {})]() mutable {
    for (NativeFile& file : files) native::close(file);
  });
  closing_.reserve(kClosedTogether);
}

}  // namespace veldrix::dosfs

#include "dosfs/memory.h"

namespace veldrix::dosfs {
namespace {

std::size_t test_limit = 0;

}  // namespace

std::size_t memory_room() {
  const std::size_t room = native::memory_room();
  return test_limit != 0 && test_limit < room ? test_limit : room;
}

void limit_memory_room_for_tests(std::size_t bytes) { test_limit = bytes; }

}  // namespace veldrix::dosfs

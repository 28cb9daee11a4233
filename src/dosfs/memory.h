// How much memory a run may still take: on DOS the heap is what is left of the
// program's one data segment, a few dozen kilobytes, and a long queue is posted in
// parts that fit it, each a whole transaction of its own.
#pragma once

#include <cstddef>

namespace veldrix::dosfs {

// The largest block that may still be allocated; SIZE_MAX where memory is not scarce.
std::size_t memory_room();

// For tests: runs then act as if at most `bytes` were free (0: as the platform says), so
// that a hosted build posts in parts as the DOS program does.
void limit_memory_room_for_tests(std::size_t bytes);

namespace native {
// What the platform itself has to offer.
std::size_t memory_room();
}  // namespace native

}  // namespace veldrix::dosfs

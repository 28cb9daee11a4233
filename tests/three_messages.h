// The queue that veldrix-base's tests have the built veldrix post, then read back.
#pragma once

#include <string>

#include "board.h"

namespace veldrix::testing {

// Three messages in conference 5, with the bonus block on. Their blocks in .DAT, each
// message followed by the zero block:
//   message 1: 1 text block + 2 closing blocks, blocks 0 to 2, zero block 3
//   message 2: 2 text blocks + 2 closing blocks, blocks 4 to 7, zero block 8
//   message 3: 1 text block + 2 closing blocks, blocks 9 to 11, zero block 12
inline void queue_three_messages(const TinyBoard& board) {
  board.queue(1, {"All", "Hello", "Caf\x82 and K\x94ln\nline two\n"});
  board.queue(2, {"J\x94rg Bauer", "Gr\x81\xe1" "e", std::string(200, 'x')});
  board.queue(3, {"Sysop", "Short", "short"});
}

}  // namespace veldrix::testing

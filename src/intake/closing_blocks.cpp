#include "intake/closing_blocks.h"

#include <cstring>
#include <string_view>

namespace veldrix::intake {
namespace {

// "\x01" is the line-break byte. The notice is one line of at most 121 characters, so
// that block A stays within one block.
constexpr std::string_view kNotice =
    "Call The Copper Kettle (555) 555-0142 and Night Owl's Roost (555) 555-0187, "
    "open all night!";
constexpr std::string_view kBlockA =
    " ---\x01"
    "Call The Copper Kettle (555) 555-0142 and Night Owl's Roost (555) 555-0187, "
    "open all night!\x01";
constexpr std::string_view kBlockB =
    "\x01"
    "For our four-legged friends: WOOF! WOOF! AARRRR! Grrr! RuFF! <snif snif>\x01"
    " <Whine> OOOoooOoooOooo!\x01";

static_assert(kNotice.size() <= 121);
static_assert(kBlockA.size() == 4 + 1 + kNotice.size() + 1);
static_assert(kBlockB.size() == 99);

void append_block(OutgoingMessage& message, std::string_view text) {
  TextBlock& block = message.blocks[message.block_count++];
  block.fill(0);
  block[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(block.data() + 1, text.data(), text.size());
}

}  // namespace

void add_closing_blocks(OutgoingMessage& message, bool bonus) {
  append_block(message, kBlockA);
  if (bonus) append_block(message, kBlockB);
}

}  // namespace veldrix::intake

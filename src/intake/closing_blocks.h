// The blocks that close every posted message: block A (a rule and the distribution
// notice) always, block B when the settings carried the bonus code.
#pragma once

#include "common/message.h"

namespace veldrix::intake {

// Appends block A and, with `bonus`, block B after the message's text blocks.
// REQUIRES: message.block_count <= kMaxTextBlocks.
void add_closing_blocks(OutgoingMessage& message, bool bonus);

}  // namespace veldrix::intake

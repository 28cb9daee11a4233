#include "base/stored_base.h"

namespace veldrix::base {

MessageText message_text(Bytes dat, const msgbase::HeaderFields& header) {
  MessageText text;
  const std::uint64_t blocks_in_file = whole_records(dat, kBlockSize);
  const std::uint64_t end = std::uint64_t{header.first_block} + header.block_count;
  for (std::uint64_t block = header.first_block; block < end; ++block) {
    if (block >= blocks_in_file) {
      text.complete = false;
      break;
    }
    const Bytes characters = msgbase::block_text(nth_record<kBlockSize>(dat, block + 1));
    text.bytes.append(characters.begin(), characters.end());
  }
  return text;
}

}  // namespace veldrix::base

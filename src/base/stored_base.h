// A conference's message base held in memory: the bytes of SFMSGnn.PTR, .IDX and .DAT,
// each read whole. These functions take any bytes, whole records or not, so damaged or
// hostile files are safe to hand them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/message.h"
#include "msgbase/records.h"

namespace veldrix::base {

using Bytes = std::span<const std::uint8_t>;

// The whole records of `size` bytes that `file` holds; a partial one at the end is not
// counted.
inline std::uint64_t whole_records(Bytes file, std::size_t size) { return file.size() / size; }

// Record k, counted from 1. REQUIRES: 1 <= k <= whole_records(file, kSize).
template <std::size_t kSize>
std::span<const std::uint8_t, kSize> nth_record(Bytes file, std::uint64_t k) {
  return file.subspan(static_cast<std::size_t>((k - 1) * kSize)).template first<kSize>();
}

// A message's text bytes as stored: its blocks' text joined, the line-break byte
// included.
struct MessageText {
  std::string bytes;
  bool complete = true;  // false when the blocks run past the last whole block of .DAT
};
MessageText message_text(Bytes dat, const msgbase::HeaderFields& header);

}  // namespace veldrix::base

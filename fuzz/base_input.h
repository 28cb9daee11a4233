// The input of the message base targets: one fuzz input holds a conference's three
// files. Its first two bytes are the size of the .PTR part and the next two the size of
// the .IDX part (each little-endian); then come the .PTR bytes, the .IDX bytes, and
// all that is left is .DAT. A size past the end of the input takes what there is.
// fuzz/pack_base.sh packs a base on disk this way, to make a seed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/stored_base.h"

struct BaseInput {
  veldrix::base::Bytes ptr, idx, dat;
};

inline BaseInput split_base_input(const std::uint8_t* data, std::size_t size) {
  const veldrix::base::Bytes input(data, size);
  if (size < 4) return {};
  const std::size_t ptr_size = std::min<std::size_t>(data[0] | (data[1] << 8), size - 4);
  const std::size_t idx_size = std::min<std::size_t>(data[2] | (data[3] << 8), size - 4 - ptr_size);
  return {input.subspan(4, ptr_size), input.subspan(4 + ptr_size, idx_size),
          input.subspan(4 + ptr_size + idx_size)};
}

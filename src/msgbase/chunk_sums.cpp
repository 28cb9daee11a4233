#include "msgbase/chunk_sums.h"

#include <bit>
#include <cstring>

#include "common/little_endian.h"

namespace veldrix::msgbase {
namespace {

// The little-endian word at `at`, in one load where the host is little-endian itself.
std::uint64_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  if constexpr (std::endian::native != std::endian::little) return get_u64(bytes, at);
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

std::uint64_t mixed(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0xFF51'AFD7'ED55'8CCDu;
  return hash ^ (hash >> 32);
}

}  // namespace

// Four words a turn where there are: the same sums, with a quarter of the loop's own
// steps, since every byte a run appends passes through here.
std::uint32_t chunk_sum(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0x9E37'79B9'7F4A'7C15u ^ bytes.size();
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    hash = mixed(hash, word_at(bytes, at));
    hash = mixed(hash, word_at(bytes, at + 8));
    hash = mixed(hash, word_at(bytes, at + 16));
    hash = mixed(hash, word_at(bytes, at + 24));
  }
  for (; at + 8 <= bytes.size(); at += 8) hash = mixed(hash, word_at(bytes, at));
  std::uint64_t tail = 0;
  for (unsigned shift = 0; at < bytes.size(); ++at, shift += 8) tail |= std::uint64_t{bytes[at]} << shift;
  hash = (hash ^ tail) * 0xC4CE'B9FE'1A85'EC53u;
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

std::size_t chunk_count(std::uint64_t start, std::uint64_t record_size, std::uint64_t length) {
  std::size_t count = 0;
  for (ChunkWalk chunk(start, record_size, length); !chunk.done(); chunk.next()) ++count;
  return count;
}

std::vector<std::uint32_t> chunk_sums(std::uint64_t start, std::uint64_t record_size,
                                      std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> sums;
  sums.reserve(bytes.size() / std::min(record_size, kSectorSize) + 2);
  for (ChunkWalk chunk(start, record_size, bytes.size()); !chunk.done(); chunk.next()) {
    sums.push_back(chunk_sum(bytes.subspan(chunk.begin(), chunk.end() - chunk.begin())));
  }
  return sums;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace veldrix::msgbase

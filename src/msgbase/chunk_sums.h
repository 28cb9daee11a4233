// The checksums by which recovery tells an interrupted run's own bytes from another
// writer's (intent.h keeps them in the record). An append is summed in chunks that end
// at every whole record of its file and at every 512-byte boundary of the file, so that
// a write torn at a disk sector, or a partial record, still leaves whole chunks behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veldrix::msgbase {

// A disk writes whole sectors: a torn write keeps whole ones.
inline constexpr std::uint64_t kSectorSize = 512;

// A chunk's checksum: a multiply-and-fold hash over 8-byte words, kept to 32 bits. A
// run sums every byte it appends, so this is some ten times cheaper than a CRC, and
// as unlikely to match a chunk that someone else wrote or a slot torn by a power cut.
std::uint32_t chunk_sum(std::span<const std::uint8_t> bytes);

// The chunks of an append of `length` bytes at `start` to a file of `record_size`
// records, in turn: each ends at the next whole record, the next sector boundary of
// the file, or the append's end.
class ChunkWalk {
 public:
  ChunkWalk(std::uint64_t start, std::uint64_t record_size, std::uint64_t length)
      : start_(start), record_size_(record_size), at_(start), end_(start + length),
        next_record_(start + record_size), next_sector_((start / kSectorSize + 1) * kSectorSize) {}

  bool done() const { return at_ >= end_; }
  // Where the chunk begins and ends, counted from the append's start.
  std::uint64_t begin() const { return at_ - start_; }
  std::uint64_t end() const { return std::min({next_record_, next_sector_, end_}) - start_; }
  void next() {
    at_ = start_ + end();
    if (at_ == next_record_) next_record_ += record_size_;
    if (at_ == next_sector_) next_sector_ += kSectorSize;
  }

 private:
  std::uint64_t start_, record_size_, at_, end_, next_record_, next_sector_;
};

// How many chunks an append of `length` bytes at `start` is cut into.
std::size_t chunk_count(std::uint64_t start, std::uint64_t record_size, std::uint64_t length);

// The chunks' checksums of `bytes` appended at `start` to a file of `record_size` records.
std::vector<std::uint32_t> chunk_sums(std::uint64_t start, std::uint64_t record_size,
                                      std::span<const std::uint8_t> bytes);

// Whether every byte is zero: what a lost sector reads as, and a slot never written.
bool all_zero(std::span<const std::uint8_t> bytes);

}  // namespace veldrix::msgbase

#include "base/base_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "common/printf_format.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

VELDRIX_PRINTF_FORMAT(1, 2) std::string describe(const char* format, ...) {
  char text[160];
  std::va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

class Checker {
 public:
  Checker(const msgbase::BaseFileReader& files, const msgbase::BaseSizes& sizes,
          const std::function<void(const Problem&)>& found)
      : files_(files), found_(found),
        sizes_{sizes[msgbase::kPtr].size, sizes[msgbase::kIdx].size, sizes[msgbase::kDat].size},
        headers_(sizes_[msgbase::kPtr] / kHeaderSize),
        indexes_(sizes_[msgbase::kIdx] / kIndexSize),
        blocks_(sizes_[msgbase::kDat] / kBlockSize) {}

  int run(std::size_t& count) {
    check_sizes();
    for (std::uint64_t k = 1; k <= headers_ && !full() && error_ == 0; ++k) check_message(k);
    count = count_;
    return error_;
  }

 private:
  bool full() const { return count_ > kMaxProblems; }

  void add(BaseFileKind file, std::uint64_t message, std::uint64_t offset, std::string what) {
    if (full()) return;
    ++count_;
    found_({file, message, offset, std::move(what)});
  }

  // All of `into` from file `kind` at `offset`, which its size holds; false once a read
  // failed or found the file shorter than it was.
  bool read(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) {
    const long got = files_.read_at(kind, offset, into);
    if (got == static_cast<long>(into.size())) return true;
    if (error_ == 0) error_ = got < 0 ? static_cast<int>(-got) : EIO;
    return false;
  }

  void check_sizes() {
    if (const std::size_t rest = sizes_[msgbase::kPtr] % kHeaderSize) {
      add(BaseFileKind::ptr, headers_ + 1, headers_ * kHeaderSize,
          describe("ends in a partial header of %zu bytes", rest));
    }
    if (const std::size_t rest = sizes_[msgbase::kIdx] % kIndexSize) {
      add(BaseFileKind::idx, indexes_ + 1, indexes_ * kIndexSize,
          describe("ends in a partial index record of %zu bytes", rest));
    }
    if (const std::size_t rest = sizes_[msgbase::kDat] % kBlockSize) {
      add(BaseFileKind::dat, 0, blocks_ * kBlockSize,
          describe("ends in a partial block of %zu bytes", rest));
    }
    if (indexes_ != headers_) {
      const std::uint64_t first_odd = std::min(indexes_, headers_) + 1;
      add(BaseFileKind::idx, first_odd, (first_odd - 1) * kIndexSize,
          describe("holds %" PRIu64 " index records for %" PRIu64 " headers", indexes_, headers_));
    }
  }

  void check_message(std::uint64_t k) {
    std::array<std::uint8_t, kHeaderSize> record;
    const std::uint64_t at = (k - 1) * kHeaderSize;
    if (!read(msgbase::kPtr, at, record)) return;
    for (const msgbase::header::CountedField& field : msgbase::header::kCountedFields) {
      if (record[field.offset] > field.room) {
        add(BaseFileKind::ptr, k, at + field.offset,
            describe("%.*s length byte %u is above its room of %zu",
                     static_cast<int>(field.name.size()), field.name.data(),
                     unsigned{record[field.offset]}, field.room));
      }
    }
    const msgbase::HeaderFields header = msgbase::decode_header(record);
    if (header.message_number != k) {
      add(BaseFileKind::ptr, k, at + msgbase::header::kMessageNumber,
          describe("message number is %" PRIu32 ", not %" PRIu64, header.message_number, k));
    }
    if (header.to_name_2 != header.to_name) {
      add(BaseFileKind::ptr, k, at + msgbase::header::kToName2,
          "to_name_2 differs from to_name");
    }
    if (k <= indexes_) check_index(k, header);
    check_blocks(k, at, header);
  }

  void check_index(std::uint64_t k, const msgbase::HeaderFields& header) {
    namespace index = msgbase::index;
    std::array<std::uint8_t, kIndexSize> record;
    const std::uint64_t at = (k - 1) * kIndexSize;
    if (!read(msgbase::kIdx, at, record)) return;
    const msgbase::IndexFields fields = msgbase::decode_index(record);
    const auto number = [&](std::uint32_t value, std::size_t offset, const char* name) {
      if (value == k) return;
      add(BaseFileKind::idx, k, at + offset,
          describe("%s is %" PRIu32 ", not %" PRIu64, name, value, k));
    };
    const auto hash = [&](std::uint32_t value, std::size_t offset, const char* name,
                          const char* header_field, const std::string& characters) {
      const std::uint32_t expected = msgbase::name_hash(characters);
      if (value == expected) return;
      add(BaseFileKind::idx, k, at + offset,
          describe("%s is 0x%08" PRIX32 ", the header's %s hashes to 0x%08" PRIX32, name, value,
                   header_field, expected));
    };
    hash(fields.from_hash, index::kFromHash, "from_hash", "from_name", header.from_name);
    hash(fields.to_hash, index::kToHash, "to_hash", "to_name", header.to_name);
    number(fields.message_number, index::kMessageNumber, "message_number");
    number(fields.message_number_2, index::kMessageNumber2, "message_number_2");
  }

  void check_blocks(std::uint64_t k, std::uint64_t at, const msgbase::HeaderFields& header) {
    const std::uint64_t first = header.first_block;
    const std::uint64_t end = first + header.block_count;
    if (first < previous_end_) {
      add(BaseFileKind::ptr, k, at + msgbase::header::kFirstBlock,
          describe("first block %" PRIu64 " lies within the previous message's blocks, "
                   "which end before block %" PRIu64, first, previous_end_));
    }
    if (header.block_count > 0 && end > blocks_) {
      add(BaseFileKind::ptr, k, at + msgbase::header::kFirstBlock,
          describe("blocks %" PRIu64 " to %" PRIu64 " run past the end of the .DAT file, "
                   "which holds %" PRIu64 " whole blocks", first, end - 1, blocks_));
    }
    // Blocks an earlier message already claimed were looked at then.
    const std::uint64_t stop = std::min(end, blocks_);
    for (std::uint64_t block = std::max(first, claimed_end_); block < stop && !full(); ++block) {
      std::uint8_t length = 0;
      if (!read(msgbase::kDat, block * kBlockSize, std::span(&length, 1))) return;
      if (length > kBlockTextRoom) {
        add(BaseFileKind::dat, k, block * kBlockSize,
            describe("block %" PRIu64 " has length byte %u, above %zu", block, unsigned{length},
                     kBlockTextRoom));
      }
    }
    previous_end_ = end;
    claimed_end_ = std::max(claimed_end_, end);
  }

  const msgbase::BaseFileReader& files_;
  const std::function<void(const Problem&)>& found_;
  std::uint64_t sizes_[msgbase::kBaseFiles];
  std::uint64_t headers_, indexes_, blocks_;
  std::uint64_t previous_end_ = 0;  // first block after the previous message's blocks
  std::uint64_t claimed_end_ = 0;   // first block after every block claimed so far
  std::size_t count_ = 0;
  int error_ = 0;
};

}  // namespace

int check_base(const msgbase::BaseFileReader& files, const msgbase::BaseSizes& sizes,
               const std::function<void(const Problem&)>& found, std::size_t& count) {
  return Checker(files, sizes, found).run(count);
}

std::vector<Problem> check_base(Bytes ptr, Bytes idx, Bytes dat) {
  const msgbase::BaseFilesInMemory files(ptr, idx, dat);
  std::vector<Problem> problems;
  std::size_t count = 0;
  // Bytes in memory: no read fails.
  check_base(files, files.sizes(), [&](const Problem& problem) { problems.push_back(problem); }, count);
  return problems;
}

}  // namespace veldrix::base

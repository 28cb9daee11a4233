// The three files of a message base by kind, and their sizes: wherever the three go
// together they are indexed by kPtr, kIdx and kDat, in this order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/records.h"

namespace veldrix::msgbase {

// .PTR, .IDX and .DAT.
inline constexpr std::size_t kPtr = 0, kIdx = 1, kDat = 2;
inline constexpr std::size_t kBaseFiles = 3;

// The record each base file is made of, for cutting an append into chunks.
inline constexpr std::uint64_t kRecordSizes[kBaseFiles] = {kHeaderSize, kIndexSize, kBlockSize};

// The order a run writes them in, each whole and synced before the next: data before
// what points at it, so that whoever walks the index never meets a message whose header
// or blocks are missing.
inline constexpr std::size_t kWriteOrder[] = {kDat, kPtr, kIdx};
// Undone against it: the index first, so that what it names goes last.
inline constexpr std::size_t kUndoOrder[] = {kIdx, kPtr, kDat};

// A base file as the run found it.
struct FileSize {
  bool exists = false;
  std::uint64_t size = 0;

  bool operator==(const FileSize&) const = default;
};

// The three files as the run found them, by kind.
class BaseSizes {
 public:
  constexpr BaseSizes() = default;
  constexpr BaseSizes(const FileSize& ptr, const FileSize& idx, const FileSize& dat)
      : files_{ptr, idx, dat} {}

  FileSize& operator[](std::size_t kind) { return files_[kind]; }
  const FileSize& operator[](std::size_t kind) const { return files_[kind]; }
  const FileSize& ptr() const { return files_[kPtr]; }
  const FileSize& idx() const { return files_[kIdx]; }
  const FileSize& dat() const { return files_[kDat]; }

  bool operator==(const BaseSizes&) const = default;

 private:
  FileSize files_[kBaseFiles];
};

}  // namespace veldrix::msgbase

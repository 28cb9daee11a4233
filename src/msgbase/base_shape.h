// Whether a message base may be appended to, judged by its files' sizes alone, as the
// plan numbers from them (plan.h). Message k's header is the k-th record of .PTR and
// its index record the k-th of .IDX, so a file that ends in part of a record, or a
// .PTR and an .IDX holding different numbers of records, can only be damage: a torn
// write, or a post of the board's cut off between its files. Appending there writes
// an index record that the host reads under another message's number, and shifts
// every later number for good, so a run and a notice refuse it instead, and
// `veldrix-base repair` mends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/intent.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"

namespace veldrix::msgbase {

struct ShapeFault {
  enum class Kind { none, ragged, counts_differ } kind = Kind::none;
  std::size_t file = kPtr;          // ragged: the file, kPtr, kIdx or kDat
  std::uint64_t size = 0;           // ragged: its size in bytes
  std::uint64_t headers = 0;        // whole records of .PTR
  std::uint64_t index_records = 0;  // whole records of .IDX

  explicit operator bool() const { return kind != Kind::none; }
  bool operator==(const ShapeFault&) const = default;
};

// The first fault of a base of these sizes, a missing file counting as empty: .PTR,
// .IDX, then .DAT ending in part of a record, then the two counts.
ShapeFault base_shape_fault(const BaseSizes& sizes);

// What is wrong, the files named as the sysop knows them: "C:\MSGS\SFMSG05.IDX is 40
// bytes, not a whole number of 16-byte index records".
std::string shape_fault_text(const ShapeFault& fault, const MessageBase& base);
// The one line a run or a notice refusing `fault` ends with: what is wrong, and the way
// out.
std::string shape_refusal(const ShapeFault& fault, const MessageBase& base, std::int16_t conference);

}  // namespace veldrix::msgbase

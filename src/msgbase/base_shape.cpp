/*
 * Divides each base file's size by its record size to find a fault, then puts that fault into
 * words. base_shape_fault() yields a ShapeFault, shape_fault_text() names the files from the base,
 * and shape_refusal() wraps that text with the repair command. The two text functions need a real
 * fault: one of kind none would be worded as differing counts.
 */
#include "msgbase/base_shape.h"

#include "common/formatted.h"

namespace veldrix::msgbase {
namespace {

// In the order of kPtr, kIdx and kDat, and in the singular, as the message adds the "s".
constexpr const char* kRecordNames[kBaseFiles] = {"header", "index record", "block"};

std::uint64_t size_of(const FileSize& file) { return file.exists ? file.size : 0; }

}  // namespace

ShapeFault base_shape_fault(const BaseSizes& sizes) {
  std::uint64_t bytes[kBaseFiles];
  for (std::size_t i = 0; i < kBaseFiles; ++i) bytes[i] = size_of(sizes[i]);
  ShapeFault fault;
  // The division drops a partial record, so 300 bytes count as one header. Both counts are set
  // before the loop so that a ragged fault carries them too.
  fault.headers = bytes[kPtr] / kHeaderSize;
  fault.index_records = bytes[kIdx] / kIndexSize;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (bytes[i] % kRecordSizes[i] == 0) continue;
    fault.kind = ShapeFault::Kind::ragged;
    fault.file = i;
    fault.size = bytes[i];
    return fault;
  }
  // Reached only when all three files are whole. The block count is left out, as a message may
  // take several blocks.
  if (fault.headers != fault.index_records) fault.kind = ShapeFault::Kind::counts_differ;
  return fault;
}

std::string shape_fault_text(const ShapeFault& fault, const MessageBase& base) {
  if (fault.kind == ShapeFault::Kind::ragged) {
    const BaseFile& file = base.file(fault.file);
    return formatted("%s is %llu bytes, not a whole number of %llu-byte %ss", file.shown().c_str(),
                     static_cast<unsigned long long>(fault.size),
                     static_cast<unsigned long long>(kRecordSizes[fault.file]), kRecordNames[fault.file]);
  }
  return formatted("the headers in %s (%llu) and the index records in %s (%llu) differ in number",
                   base.ptr.shown().c_str(), static_cast<unsigned long long>(fault.headers),
                   base.idx.shown().c_str(), static_cast<unsigned long long>(fault.index_records));
}

std::string shape_refusal(const ShapeFault& fault, const MessageBase& base, std::int16_t conference) {
  return formatted("%s; changed nothing, as the host would misread messages appended there: "
                   "`veldrix-base repair %d` mends the base",
                   shape_fault_text(fault, base).c_str(), static_cast<int>(conference));
}

}  // namespace veldrix::msgbase

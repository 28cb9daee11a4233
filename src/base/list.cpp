/*
 * Lists a conference's messages as a table or as JSON lines, checking file sizes before it prints,
 * so a truncated file yields an error line and no partial list.
 */
#include "base/list.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "base/base_files.h"
#include "base/output.h"
#include "base/print.h"
#include "base/stored_base.h"
#include "msgbase/records.h"

namespace veldrix::base {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

int list_messages(const msgbase::MessageBase& base, std::int16_t conference, bool json) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  if (!load_headers(conference, base.ptr, ptr)) return kExitTrouble;
  // 700 bytes would be 2 headers and 188 bytes over, and is refused; an empty .PTR passes.
  if (ptr.size() % kHeaderSize != 0) {
    return fail("%s is truncated: %zu bytes are not a whole number of 256-byte headers "
                "(veldrix-base check tells more)", base.ptr.shown().c_str(), ptr.size());
  }
  if (!json) {
    print_table(stdout, ptr);
    return kExitDone;
  }
  if (!load_base_file(base.idx, idx)) return kExitTrouble;
  const std::uint64_t headers = whole_records(ptr, kHeaderSize);
  // Only a shortage is refused, as each header needs its index record; surplus index records are
  // let through.
  if (whole_records(idx, kIndexSize) < headers) {
    return fail("%s is truncated: it lacks index records for some of the %" PRIu64
                " headers (veldrix-base check tells more)", base.idx.shown().c_str(), headers);
  }
  print_json_lines(stdout, ptr, idx);
  return kExitDone;
}

}  // namespace veldrix::base

/*
 * Looks up one message by its place in .PTR, not by the number stored in its header. The number is
 * checked against the whole headers first, then the header found there leads to the text in .DAT,
 * which is printed with its fields or written out raw.
 */
#include "base/read.h"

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

int read_message(const msgbase::MessageBase& base, std::int16_t conference, std::uint32_t number,
                 bool raw) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> dat;
  if (!load_headers(conference, base.ptr, ptr)) return kExitTrouble;
  const std::uint64_t headers = whole_records(ptr, kHeaderSize);
  if (number > headers) {
    return fail("there is no message %" PRIu32 ": %s holds %" PRIu64 " whole headers", number,
                base.ptr.shown().c_str(), headers);
  }
  // Loaded only once the number is known to exist, so a wrong number is reported without needing
  // .DAT.
  if (!load_base_file(base.dat, dat)) return kExitTrouble;
  const auto record = nth_record<kHeaderSize>(ptr, number);
  const MessageText text = message_text(dat, msgbase::decode_header(record));
  if (raw) {
    std::fwrite(text.bytes.data(), 1, text.bytes.size(), stdout);
  } else {
    print_message(stdout, record, text);
  }
  // A text cut short does not stop the output above, but the exit status still tells of it.
  if (!text.complete) {
    if (!output_written()) return kExitOutputFailed;  // the text first, then its error
    return fail("message %" PRIu32 "'s blocks run past the end of %s; its text is shown as far "
                "as it goes", number, base.dat.shown().c_str());
  }
  return kExitDone;
}

}  // namespace veldrix::base

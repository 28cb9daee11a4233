// What `veldrix-base repair` makes of a base whose files disagree (msgbase/base_shape.h),
// from the three files' bytes, before anything is written.
//
// The messages that the headers and the index records agree on from the start are
// kept as they are. After them the index decides where the host would look: message k
// is the header numbered k that index record k was made from, also where that header
// lies further on in .PTR (a board that numbered its post from .IDX, behind headers
// that no index record names: those are dropped, and the header moves to record k).
// Where index record k names no header, the header at the next place in .PTR is
// message k when it is numbered k and its blocks are in .DAT, and its index record is
// built from it, as the board builds one: the hashes of its two names and its number
// twice. The first header that is neither ends the base: it and every header after it
// are dropped, and so are the index records past the last message and a torn last
// record of each file. Every byte of a message kept stays as it was; a plan that would
// drop a whole message (a header that fits in .DAT and the index record made from it)
// changes nothing, and neither does one after which the checker (base_check.h) still
// finds damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/base_check.h"
#include "base/stored_base.h"

namespace veldrix::base {

// One thing the repair does to one file, for the sysop: as done, and as a dry run says it.
struct RepairStep {
  BaseFileKind file;
  std::string done;   // "cut the torn last header (100 bytes)"
  std::string would;  // "would cut the torn last header (100 bytes)"
};

struct RepairPlan {
  // The new bytes of .PTR and .IDX, and the size .DAT is cut to.
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  std::uint64_t dat_size = 0;
  std::uint64_t messages = 0;
  std::vector<RepairStep> steps;  // none: every file stays as it is
  // Why the base cannot be made sound, when it cannot: the plan is then not carried out.
  std::string unsound;
};

RepairPlan plan_repair(Bytes ptr, Bytes idx, Bytes dat);

}  // namespace veldrix::base

#include "run/queue_rules.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "common/formatted.h"
#include "common/message.h"
#include "dosfs/memory.h"
#include "msgbase/plan.h"
#include "msgbase/records.h"
#include "run/queue_part.h"

namespace veldrix::run {
namespace {

// The number n of a queue file's name "SDMSG.n" in capitals, written as the run writes
// it; none for any other name.
std::optional<int> queue_number(std::string_view upper_name) {
  constexpr std::string_view kPrefix = "SDMSG.";
  return queue_file_number(upper_name.substr(kPrefix.size()));
}

// What one planned message may take of memory until its part is committed: its bytes
// in the plan (its blocks, the zero block, a header and an index record), as much
// again where another program takes the steps on the base (the request it is handed),
// and once more read back to check an undo; its share of the intent record and of the
// queue.
constexpr std::size_t kMemoryPerMessage =
    3 * (msgbase::kMostBlockBytes + msgbase::kHeaderSize + msgbase::kIndexSize) + 512;
// What a part takes besides its messages: a message file's reader (4 KiB), the intent
// record's fixed part, the lines said, and what the small blocks freed between them
// leave too scattered to take a plan's buffer.
constexpr std::size_t kMemoryPerPart = 16 * 1024;

// Whether a queue file may wait behind the missing one, before the door folder is
// listed to name them all: a folder whose entries take little room is listed at once;
// in one of a great many files, where a listing costs more than the whole run, only
// when one of the next numbers is there as the door writes them, in capitals, or in
// small letters.
bool some_file_may_wait(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                        int missing) {
  constexpr int kNumbersLookedAt = 16;
  if (!resolver.listing_is_costly("")) return true;
  for (int n = missing + 1; n <= std::min(missing + kNumbersLookedAt, kLastQueueFile); ++n) {
    for (const char* prefix : {"SDMSG.", "sdmsg."}) {
      dosfs::FileIdentity identity;
      if (door.file_identity(formatted("%s%d", prefix, n), identity) != ENOENT) return true;
    }
  }
  return false;
}

}  // namespace

// The listing marks each number it names; the marks read in turn give them in order.
std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver, int after) {
  std::array<bool, kLastQueueFile + 1> listed{};
  for (const std::string& name : resolver.regular_files_starting("", "SDMSG.")) {
    const std::optional<int> n = queue_number(name);
    if (n && *n <= kLastQueueFile) listed[static_cast<std::size_t>(*n)] = true;
  }
  std::vector<int> numbers;
  for (int n = after + 1; n <= kLastQueueFile; ++n) {
    if (listed[static_cast<std::size_t>(n)]) numbers.push_back(n);
  }
  return numbers;
}

std::vector<int> numbers_to_try(dosfs::PathResolver& resolver, bool flagged, int first) {
  if (flagged) return listed_queue_numbers(resolver);
  std::vector<int> numbers;
  for (int n = first; n <= kLastQueueFile; ++n) numbers.push_back(n);
  return numbers;
}

std::size_t messages_that_fit() {
  const std::size_t room = dosfs::memory_room();
  if (room <= kMemoryPerPart + kMemoryPerMessage) return 1;
  return std::min<std::size_t>((room - kMemoryPerPart) / kMemoryPerMessage, kLastQueueFile);
}

std::string unsettled(const dosfs::FileIdentity& identity, int settle_seconds, std::int64_t now) {
  if (settle_seconds == 0) return {};
  const std::int64_t age = now - identity.modified_seconds;
  if (age >= settle_seconds) return {};
  if (age < 0) {
    return formatted("is dated %lld seconds past the present, not more than --settle=%d",
                     static_cast<long long>(-age), settle_seconds);
  }
  return formatted("was modified %lld seconds ago, less than --settle=%d",
                   static_cast<long long>(age), settle_seconds);
}

std::int64_t seconds_past_present(const dosfs::FileIdentity& identity, int settle_seconds,
                                  bool flagged, std::int64_t now) {
  if (settle_seconds == 0 && !flagged) return 0;
  const std::int64_t ahead = identity.modified_seconds - now;
  return ahead > settle_seconds ? ahead : 0;
}

std::string dated_past_present_line(const std::string& name, std::int64_t ahead,
                                    int settle_seconds, const std::string& flag_name) {
  const std::string beyond =
      settle_seconds > 0 ? formatted(", more than --settle=%d", settle_seconds) : "";
  const std::string counts =
      flag_name.empty() ? std::string("settled")
                        : formatted("%swritten before %s", settle_seconds > 0 ? "settled and " : "",
                                    flag_name.c_str());
  return formatted("%s is dated %lld seconds past the present%s: the clock was set back "
                   "since it was written, and it counts as %s",
                   name.c_str(), static_cast<long long>(ahead), beyond.c_str(), counts.c_str());
}

const char* changed_while_read(dosfs::SinceOpen found) {
  switch (found) {
    case dosfs::SinceOpen::unchanged: return "";
    case dosfs::SinceOpen::opened_for_writing:
      return "was opened for writing in another program while it was read";
    case dosfs::SinceOpen::changed: return "changed while it was read";
  }
  return "";
}

std::vector<int> waiting_files(dosfs::PathResolver& resolver, const dosfs::HeldFolder& door,
                               int missing) {
  if (missing == 0 || missing == kLastQueueFile) return {};
  if (!some_file_may_wait(resolver, door, missing)) return {};
  return listed_queue_numbers(resolver, missing);
}

}  // namespace veldrix::run

// TEMPORARY: copies of the run's queue rules, until the driver's own header lands on
// main; this file goes then, and status_queue.cpp includes run/queue_rules.h instead.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatted.h"
#include "common/message.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "run/queue_part.h"

namespace veldrix::run {

inline constexpr const char* kOpenForWritingWhy = "is open for writing in another program";

inline std::vector<int> listed_queue_numbers(dosfs::PathResolver& resolver, int after = 0) {
  std::array<bool, kLastQueueFile + 1> listed{};
  for (const std::string& name : resolver.regular_files_starting("", "SDMSG.")) {
    const std::optional<int> n = queue_file_number(std::string_view(name).substr(6));
    if (n && *n <= kLastQueueFile) listed[static_cast<std::size_t>(*n)] = true;
  }
  std::vector<int> numbers;
  for (int n = after + 1; n <= kLastQueueFile; ++n) {
    if (listed[static_cast<std::size_t>(n)]) numbers.push_back(n);
  }
  return numbers;
}

inline std::vector<int> numbers_to_try(dosfs::PathResolver& resolver, bool flagged, int first) {
  if (flagged) return listed_queue_numbers(resolver);
  std::vector<int> numbers;
  for (int n = first; n <= kLastQueueFile; ++n) numbers.push_back(n);
  return numbers;
}

inline std::string unsettled(const dosfs::FileIdentity& identity, int settle_seconds, std::int64_t now) {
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

inline std::int64_t seconds_past_present(const dosfs::FileIdentity& identity, int settle_seconds,
                                         bool flagged, std::int64_t now) {
  if (settle_seconds == 0 && !flagged) return 0;
  const std::int64_t ahead = identity.modified_seconds - now;
  return ahead > settle_seconds ? ahead : 0;
}

inline std::string dated_past_present_line(const std::string& name, std::int64_t ahead,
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

inline std::vector<int> waiting_files(dosfs::PathResolver& resolver, const dosfs::HeldFolder&, int missing) {
  if (missing == 0 || missing == kLastQueueFile) return {};
  return listed_queue_numbers(resolver, missing);
}

}  // namespace veldrix::run

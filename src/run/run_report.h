// What a verbose or dry run shows on stderr: the settings as understood, where each
// DOS path leads on this host, and one line per message with what its post writes,
// and another for a message whose text was cut.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"

namespace veldrix::run {

void report_settings(dosfs::PathResolver& resolver, const RunSettings& settings,
                     const msgbase::MessageBase& base);
// "SDMSG.1: message 7, first block 60, 3 blocks, to ..., subject ...", for a line on
// stderr.
std::string describe_post(const std::string& message_file, const msgbase::PlannedMessage& planned,
                          const std::string& to_name, const std::string& subject);

// The most characters past a cut text that a verbose or dry run counts (and reads): a
// door's message is far shorter, and a file of gigabytes is then not read to its end
// while the run holds the base's lock.
inline constexpr std::size_t kMostDroppedCounted = std::size_t{1} << 20;

// "SDMSG.3: text cut: 1270 characters kept (10 blocks), 330 dropped", for a line on
// stderr that follows the post's; past kMostDroppedCounted, "more than 1048576 dropped".
std::string describe_cut(const std::string& message_file, std::size_t dropped);

// Most groups of consecutive numbers that describe_waiting() names one by one.
inline constexpr std::size_t kWaitingGroupsNamed = 4;

// "SDMSG.3 to SDMSG.5 wait behind the missing SDMSG.2: ...", for a line on stderr that
// tells the sysop which queue files a gap keeps back and what to do about it; `waiting`
// holds their numbers in order, at least one. Consecutive numbers are named as a
// range, and past kWaitingGroupsNamed groups the rest are counted, so it stays one line.
std::string describe_waiting(int missing, const std::vector<int>& waiting);

}  // namespace veldrix::run

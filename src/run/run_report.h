// What a verbose or dry run shows on stderr: the settings as understood, where each
// DOS path leads on this host, and one line per message with what its post writes.
#pragma once

#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"

namespace veldrix::run {

void report_settings(dosfs::PathResolver& resolver, const RunSettings& settings,
                     const msgbase::MessageBase& base);
// "SDMSG.1: message 7, first block 60, 3 blocks, to ..., subject ...", for a line on
// stderr.
std::string describe_post(std::string_view message_file, const msgbase::PlannedMessage& planned,
                          std::string_view to_name, std::string_view subject);

}  // namespace veldrix::run

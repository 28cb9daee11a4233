// What a verbose or dry run shows on stderr: the settings as understood, where each
// DOS path leads on this host, and one line per message with what its post writes.
#pragma once

#include <string_view>

#include "common/message.h"
#include "dosfs/dos_path.h"
#include "msgbase/writer.h"

namespace veldrix::run {

void report_settings(dosfs::PathResolver& resolver, const RunSettings& settings,
                     const msgbase::MessageBase& base);
void report_post(std::string_view message_file, const msgbase::PostPlan& plan,
                 const OutgoingMessage& message);

}  // namespace veldrix::run

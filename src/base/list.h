// `veldrix-base list CONF [--json]`: the base's messages, one row or one JSON object
// each (base/print.h), from .PTR alone, or with .IDX for JSON.
#pragma once

#include <cstdint>

#include "msgbase/location.h"

namespace veldrix::base {

// The exit status (base/output.h).
int list_messages(const msgbase::MessageBase& base, std::int16_t conference, bool json);

}  // namespace veldrix::base

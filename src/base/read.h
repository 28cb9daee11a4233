// `veldrix-base read CONF NUMBER [--raw]`: one message, its header's fields and its
// text (base/print.h), or with `raw` its text bytes as stored and nothing else.
#pragma once

#include <cstdint>

#include "msgbase/location.h"

namespace veldrix::base {

// The exit status (base/output.h).
int read_message(const msgbase::MessageBase& base, std::int16_t conference, std::uint32_t number,
                 bool raw);

}  // namespace veldrix::base

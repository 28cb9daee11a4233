#pragma once

#include <cstdint>

#include "common/message.h"

namespace veldrix::dosfs {

// The current local date and time, to the minute.
LocalTime local_now();

// The current time in whole seconds since 1970 (UTC), as files' modification times
// count it (FileIdentity).
std::int64_t seconds_since_1970();

}  // namespace veldrix::dosfs

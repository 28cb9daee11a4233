#pragma once

#include "common/message.h"

namespace veldrix::dosfs {

// The current local date and time, to the minute.
LocalTime local_now();

}  // namespace veldrix::dosfs

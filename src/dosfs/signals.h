// Stop signals. SIGINT, SIGTERM and SIGHUP only note that the run is to stop: a
// message whose post has begun is finished (or rolled back) first, and the driver
// looks between messages. SIGXFSZ is ignored, so that a file-size limit shows as a
// write error (EFBIG), which the post rolls back, rather than killing the run halfway
// through a message.
#pragma once

namespace veldrix::dosfs {

// Installs the handlers. Interrupted system calls are restarted, and the platform
// layer retries those that are not.
void install_stop_signals();

// The number of the first stop signal received, or 0.
int stop_signal();

}  // namespace veldrix::dosfs

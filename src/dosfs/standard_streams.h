// The standard streams carry bytes as they are: what veldrix-base prints is UTF-8 or
// a message's stored text, and the line the host's batch files wait for ends in LF CR.
#pragma once

namespace veldrix::dosfs {

// Turns off any line-end translation on stdin, stdout and stderr (Windows' C runtime
// opens them in text mode); nothing to do where there is none. Call it before anything
// is read or written.
void use_binary_standard_streams();

}  // namespace veldrix::dosfs

// Stop signals. SIGINT, SIGTERM and SIGHUP only note that the run is to stop: the lock
// waits look at once, the driver between message files, and the transaction last
// just before its commit point, so a stopped run rolls back whatever it appended;
// after that point the run finishes. SIGXFSZ is ignored, so that a file-size limit
// shows as a write error (EFBIG), which is rolled back, rather than killing the run
// halfway through its appends, and SIGIO too, which tells of a queue file's read lease
// broken (files.h). On Windows the console's Ctrl-C, Ctrl-Break and close
// events stand for them (signals-win32.cpp).
#pragma once

namespace veldrix::dosfs {

// Installs the handlers. Interrupted system calls are restarted, and the platform
// layer retries those that are not.
void install_stop_signals();

// The number of the first stop signal received, or 0.
int stop_signal();

// Takes a stop that a program this run started met (the DOS program's steps on the base
// run in a program of their own, which Ctrl-C stops in its place) as this run's own.
void note_stop_signal(int number);

}  // namespace veldrix::dosfs

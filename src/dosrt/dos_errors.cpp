#include <cerrno>

#include "dosrt/dos_calls.h"

namespace veldrix::dosrt {

int errno_from_dos(int dos_error) {
  switch (dos_error) {
    case 0: return 0;
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x12: return ENOENT;  // no more files
    case 0x04: return EMFILE;
    case 0x05: return EACCES;
    case 0x06: return EBADF;
    case 0x08: return ENOMEM;
    case 0x0A: return E2BIG;   // an environment over 32 KB
    case 0x0B: return ENOEXEC;  // not a program that DOS can load
    case 0x0F: return ENODEV;  // no such drive
    case 0x11: return EXDEV;
    case 0x13: return EROFS;
    case 0x20: return EBUSY;   // sharing violation
    case 0x21: return EWOULDBLOCK;  // lock violation
    case 0x27: return ENOSPC;
    case 0x50: return EEXIST;
    case 0x01: return ENOSYS;  // the DOS has no such call
    default: return EIO;       // drive not ready, read and write faults, failed calls
  }
}

}  // namespace veldrix::dosrt

// Files through DOS's int 21h. A handle is all DOS gives: no links, no permission bits,
// no file numbers; the sharing modes of an open count only where SHARE is loaded.
#include "dosfs/files.h"

#include <cerrno>

#include "common/formatted.h"
#include "dosfs/fault.h"
#include "dosfs/int21_calls.h"
#include "dosfs/native_file.h"
#include "dosrt/dos_calls.h"

namespace veldrix::dosfs {
namespace {

using dosrt::call_dos_errno;
using dosrt::offset_of;

std::uint16_t handle_of(NativeFile file) { return static_cast<std::uint16_t>(file); }

// The access and sharing byte of an open (3Dh). Others may read and write what we
// have open, as on every platform, except a queue file read while no one may write it.
std::uint32_t open_mode(native::Access access) {
  constexpr std::uint32_t kDenyNone = 0x40;
  constexpr std::uint32_t kDenyWrite = 0x20;
  switch (access) {
    case native::Access::read: return 0x00 | kDenyNone;
    case native::Access::read_unwritten: return 0x00 | kDenyWrite;
    case native::Access::append:
    case native::Access::read_write: return 0x02 | kDenyNone;
  }
  return kDenyNone;
}

// Whether the handle is a character device (CON, NUL, a printer), which DOS opens by
// name in any folder.
bool is_device(std::uint16_t handle) {
  DosRegisters registers;
  registers.eax = 0x4400;
  registers.ebx = handle;
  return call_dos_errno(registers) == 0 && (registers.edx & 0x80) != 0;
}

// At most this much per call: DOS counts in 16 bits.
constexpr std::size_t kMostPerCall = 0xFE00;

// DOSBox hands a handle's writes to the host's C library, whose buffer reaches the host
// file only at the handle's next seek or close, and then only as far as the host's
// disk takes it; its commit (68h) passes nothing on. A seek by nothing from where the
// handle is puts the bytes on the host, and the place it reports then says how far
// they got: where they did not all fit, DOSBox leaves the handle at the file's end.
// Real DOS honours the seek as well and reports the place after the bytes.
int put_on_host(std::uint16_t handle, std::uint32_t& position) {
  return dos::seek(handle, 1, 0, position);
}

// What of `written` bytes written at `start` reached the file, from where the handle
// stands once they are on the host: the count, or -errno. DOS says a full disk by
// writing less, and so does DOSBox's place after a host disk took less.
long landed(std::uint32_t start, std::uint32_t written, std::uint32_t end) {
  if (end == start + written && written > 0) return static_cast<long>(written);
  if (end == start || end == start + written) return -ENOSPC;
  if (end > start && end < start + written) return static_cast<long>(end - start);
  return -EIO;  // left at the end of a file that the bytes changed within: how much is unknown
}

struct ErrorText {
  int error;
  const char* text;
};
// The C library's words on Linux, so that a line reads the same on DOS.
constexpr ErrorText kErrorTexts[] = {
    {ENOENT, "No such file or directory"},   {EACCES, "Permission denied"},
    {EISDIR, "Is a directory"},              {ENOTDIR, "Not a directory"},
    {EEXIST, "File exists"},                 {ENOSPC, "No space left on device"},
    {EIO, "Input/output error"},             {EMFILE, "Too many open files"},
    {EBADF, "Bad file descriptor"},          {ENOMEM, "Cannot allocate memory"},
    {ENODEV, "No such device"},              {EROFS, "Read-only file system"},
    {EBUSY, "Device or resource busy"},      {EWOULDBLOCK, "Resource temporarily unavailable"},
    {EFBIG, "File too large"},               {EINVAL, "Invalid argument"},
    {EINTR, "Interrupted system call"},      {ENOSYS, "Function not implemented"},
    {ELOOP, "Too many levels of symbolic links"}, {EXDEV, "Invalid cross-device link"},
    {E2BIG, "Argument list too long"},       {ENOEXEC, "Exec format error"},
};

}  // namespace

std::string system_error_text(int error) {
  for (const ErrorText& known : kErrorTexts) {
    if (known.error == error) return known.text;
  }
  return formatted("Unknown error %d", error);
}

int file_identity(const std::string& path, FileIdentity& identity) {
  if (const int fault = injected_fault(FileOperation::size, path)) return fault;
  dos::DirectoryEntry entry;
  if (const int error = dos::find_first(path, false, entry)) return error;
  std::string full;
  if (const int error = dos::full_path(path, full)) return error;
  identity = dos::identity_of(full, entry);
  return 0;
}

// ---- Calls on open files --------------------------------------------------------------

Error native::open(const std::string& path, Access access, bool create, unsigned, Links, NativeFile& file,
                   FileIdentity& identity) {
  file = kNoFile;
  DosRegisters registers;
  registers.eax = create ? 0x5B00 : 0x3D00 | open_mode(access);  // 5Bh: create, failing if it exists
  registers.edx = offset_of(path.c_str());
  if (int error = call_dos_errno(registers)) {
    if (error == EACCES && dos::folder_error(path) == 0) return EISDIR;
    if (error == EBUSY && access == Access::read_unwritten) return kOpenForWriting;
    return error;
  }
  const std::uint16_t handle = static_cast<std::uint16_t>(registers.eax);
  if (is_device(handle)) {
    dos::close(handle);
    return kNotRegularFile;
  }
  if (const int error = file_identity(path, identity)) {
    dos::close(handle);
    return error;
  }
  file = handle;
  return 0;
}

Error native::keep_writers_out(NativeFile) { return 0; }  // the open denied writers already

// Without SHARE nothing kept writers out: the folder entry tells what they wrote.
int native::look_again(NativeFile, const std::string& path, const FileIdentity& opened, bool,
                       SinceOpen& found) {
  dos::DirectoryEntry entry;
  const int error = dos::find_first(path, false, entry);
  if (error == ENOENT) {  // gone since
    found = SinceOpen::changed;
    return 0;
  }
  if (error != 0) return error;
  found = size_or_time_changed(opened, dos::identity_of(path, entry));
  return 0;
}

void native::close(NativeFile& file) {
  if (file != kNoFile) dos::close(handle_of(file));
  file = kNoFile;
}

long native::read_at(NativeFile file, std::span<std::byte> into, std::uint64_t offset) {
  if (offset > 0xFFFFFFFFu) return 0;
  std::uint32_t position;
  if (const int error = dos::seek(handle_of(file), 0, static_cast<std::uint32_t>(offset), position)) return -error;
  DosRegisters registers;
  registers.eax = 0x3F00;
  registers.ebx = handle_of(file);
  registers.ecx = into.size() < kMostPerCall ? into.size() : kMostPerCall;
  registers.edx = offset_of(into.data());
  if (const int error = call_dos_errno(registers)) return -error;
  return static_cast<long>(registers.eax & 0xFFFF);
}

long native::write(NativeFile file, std::span<const std::byte> bytes, bool at_end, std::uint64_t offset) {
  if (bytes.empty()) return 0;  // a write of nothing would cut the file there
  if (offset > 0xFFFFFFFFu) return -EFBIG;
  std::uint32_t start;
  if (const int error = dos::seek(handle_of(file), at_end ? 2 : 0, at_end ? 0 : static_cast<std::uint32_t>(offset),
                                  start)) {
    return -error;
  }
  DosRegisters registers;
  registers.eax = 0x4000;
  registers.ebx = handle_of(file);
  registers.ecx = bytes.size() < kMostPerCall ? bytes.size() : kMostPerCall;
  registers.edx = offset_of(bytes.data());
  if (const int error = call_dos_errno(registers)) return -error;
  std::uint32_t end;
  if (const int error = put_on_host(handle_of(file), end)) return -error;
  return landed(start, registers.eax & 0xFFFF, end);
}

int native::size(NativeFile file, std::uint64_t& size) {
  std::uint32_t end;
  if (const int error = dos::seek(handle_of(file), 2, 0, end)) return error;
  size = end;
  return 0;
}

// A write of nothing sets the file's end at the position.
int native::cut_to(NativeFile file, std::uint64_t size) {
  std::uint32_t position;
  if (const int error = dos::seek(handle_of(file), 0, static_cast<std::uint32_t>(size), position)) return error;
  DosRegisters registers;
  registers.eax = 0x4000;
  registers.ebx = handle_of(file);
  return call_dos_errno(registers);
}

// Commit (68h, DOS 3.3) writes the buffers and the directory entry; before it, closing
// a duplicate of the handle does the same. Then the seek that DOSBox needs to pass the
// bytes on to the host.
int native::sync(NativeFile file) {
  DosRegisters registers;
  registers.eax = 0x6800;
  registers.ebx = handle_of(file);
  const int error = call_dos_errno(registers);
  if (error == ENOSYS) {
    DosRegisters duplicate;
    duplicate.eax = 0x4500;
    duplicate.ebx = handle_of(file);
    if (const int failed = call_dos_errno(duplicate)) return failed;
    if (const int failed = dos::close(static_cast<std::uint16_t>(duplicate.eax))) return failed;
  } else if (error != 0) {
    return error;
  }
  std::uint32_t position;
  return put_on_host(handle_of(file), position);
}

// ---- Folders and names ----------------------------------------------------------------

// DOS writes a folder's entry of a file when the file is committed or closed; what a
// removal changed in the folder waits in DOS's buffers, which a disk reset (0Dh) writes
// out (and write-behind disk caches take it as the sign to write theirs). Under DOSBox
// a removal or a creation is the host's at once.
int sync_folder(const std::string& folder) {
  if (const int fault = injected_fault(FileOperation::sync, folder)) return fault;
  DosRegisters registers;
  registers.eax = 0x0D00;
  dos_int21(&registers);
  report_change({FileOperation::sync, folder.empty() ? "." : folder, 0, {}});
  return 0;
}

// DOSBox answers "file not found" for a file that the host would not remove: a removal
// counts only once the name is gone, and a file still there is one we may not remove.
int remove_file(const std::string& path) {
  if (const int fault = injected_fault(FileOperation::remove, path)) return fault;
  DosRegisters registers;
  registers.eax = 0x4100;
  registers.edx = offset_of(path.c_str());
  const int error = call_dos_errno(registers);
  if (error != 0 && error != ENOENT) return error;
  DosRegisters still_there;
  still_there.eax = 0x4300;  // the attributes of what the name names
  still_there.edx = offset_of(path.c_str());
  if (call_dos_errno(still_there) == 0) return EACCES;
  if (error != 0) return error;
  report_change({FileOperation::remove, path, 0, {}});
  return 0;
}

bool permission_bits(const std::string&, unsigned&) { return false; }  // DOS has none

int current_folder(std::string& folder) {
  DosRegisters drive;
  drive.eax = 0x1900;
  dos_int21(&drive);
  char buffer[68] = {static_cast<char>('A' + (drive.eax & 0xFF)), ':', '\\'};
  DosRegisters registers;
  registers.eax = 0x4700;
  registers.esi = offset_of(buffer + 3);
  if (const int error = call_dos_errno(registers)) return error;
  buffer[sizeof buffer - 1] = '\0';
  folder = buffer;
  return 0;
}

// A drive's root has no attributes to ask for: it is a folder.
int absolute_folder(const std::string& path, std::string& folder) {
  std::string full;
  if (const int error = dos::full_path(path, full)) return error;
  if (full.size() > 3) {
    if (const int error = dos::folder_error(full)) return error;
  }
  folder = full;
  return 0;
}

int change_folder(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') {
    DosRegisters drive;
    drive.eax = 0x0E00;
    drive.edx = static_cast<std::uint32_t>((path[0] | 0x20) - 'a');
    dos_int21(&drive);
  }
  DosRegisters registers;
  registers.eax = 0x3B00;
  registers.edx = offset_of(path.c_str());
  return call_dos_errno(registers);
}

}  // namespace veldrix::dosfs

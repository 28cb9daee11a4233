// What the -win32 files of the platform layer share: paths handed to the W functions,
// Windows errors as errno values, and handles kept as NativeFile. For those files only.
#pragma once

#include <windows.h>

#include <bit>
#include <string>
#include <string_view>

#include "dosfs/files.h"

namespace veldrix::dosfs::win32 {

// Paths and every other text travel as narrow strings in UTF-8, as on Linux: the
// command line and the environment are read in UTF-16 and turned into it, so that a
// folder's name holds any letter; the W functions take them in UTF-16. Bytes that are
// not UTF-8 (a path's from a board's file in the DOS code page) become U+FFFD.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

// The errno value that stands for a Windows error, so that error_text() reads as on
// Linux; one without a match keeps its own code, above kSystemErrorBase, and its text.
inline constexpr int kSystemErrorBase = 0x4000'0000;
int errno_from(DWORD error);

// The board and its door may read, write, rename or remove a file while we hold it
// open, as they may on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handle_of(NativeFile file) { return std::bit_cast<HANDLE>(file); }
inline NativeFile file_of(HANDLE handle) { return std::bit_cast<NativeFile>(handle); }

// Opens `path` with every kind of sharing and the access to read its attributes only,
// a folder as well as a file; INVALID_HANDLE_VALUE with the last error set when it
// cannot.
HANDLE open_for_attributes(const std::string& path);

// The identity of an open file or folder: its volume, its index there, size and time.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info);

}  // namespace veldrix::dosfs::win32

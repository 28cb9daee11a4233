// The standard streams carry bytes as they are: what veldrix-base prints is UTF-8 or
// a message's stored text, and the line the host's batch files wait for ends in LF CR.
// The command line's text is taken in UTF-8 on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldrix::dosfs {

// Turns off any line-end translation on stdin, stdout and stderr (Windows' C runtime
// opens them in text mode); nothing to do where there is none. Call it before anything
// is read or written.
void use_binary_standard_streams();

// Reads standard input to its end into `into`: 0, EFBIG once it holds more than `limit`
// bytes (`into` then holds what was read), or the errno of a read that failed.
int read_standard_input(std::uint64_t limit, std::string& into);

// Whether standard error leads anywhere: on Windows not in a program started with no
// console and no file for it (veldrixw.exe, at logon), whose lines would reach no one;
// elsewhere it always does.
bool standard_error_leads_somewhere();

// The program's arguments in UTF-8, `argc` of them, the program's name first; they last
// as long as the program. The C runtime's argv on Windows holds only what the ANSI code
// page has, so there the command line is read again as it was typed, in UTF-16;
// elsewhere argv, the bytes as typed, is returned as it is (UTF-8 in a UTF-8 locale;
// on DOS the DOS code page, which its paths are in and which it posts no text from).
char** arguments_in_utf8(int& argc, char** argv);

}  // namespace veldrix::dosfs

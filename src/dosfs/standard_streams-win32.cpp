#include "dosfs/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "dosfs/win32_calls.h"

#include <shellapi.h>  // after windows.h, which it needs before it

namespace veldrix::dosfs {

void use_binary_standard_streams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
}

bool standard_error_leads_somewhere() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The C runtime's argv stands when the command line cannot be split again (no memory),
// which it then split itself.
char** arguments_in_utf8(int& argc, char** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** typed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (typed == nullptr) return argv;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(win32::narrow(typed[i]));
  ::LocalFree(typed);
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  return pointers.data();
}

}  // namespace veldrix::dosfs

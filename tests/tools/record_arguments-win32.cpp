// A stand-in for a program that a batch file of the Windows ZIP runs (schtasks,
// powershell, taskkill, veldrixw): it appends to the file that RECORD_ARGUMENTS names
// its own name and each argument as Windows splits the command line, one a line in
// UTF-8, and the argument after "/tr" in place of itself split again, as the task's own
// command line, each part after "> ". It ends with 0. .ci/zip-check builds it and checks the batch files'
// quoting by what it recorded.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), length, nullptr, nullptr);
  return converted;
}

void record_split(std::FILE* to, const wchar_t* line, const char* before, int from) {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(line, &count);
  for (int i = from; parts != nullptr && i < count; ++i) {
    std::fprintf(to, "%s%s\n", before, utf8(parts[i]).c_str());
    if (from == 1 && i + 1 < count && std::wstring(parts[i]) == L"/tr") {
      record_split(to, parts[++i], "> ", 0);
    }
  }
  ::LocalFree(parts);
}

}  // namespace

int main() {
  const wchar_t* file = ::_wgetenv(L"RECORD_ARGUMENTS");
  if (file == nullptr) return 0;
  std::FILE* to = ::_wfopen(file, L"ab");
  if (to == nullptr) return 0;
  wchar_t name[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, name, MAX_PATH);
  const std::wstring path = name;
  std::fprintf(to, "%s\n", utf8(path.substr(path.find_last_of(L'\\') + 1).c_str()).c_str());
  record_split(to, ::GetCommandLineW(), "", 1);
  std::fclose(to);
  return 0;
}

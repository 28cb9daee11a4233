// PLATCHK.EXE: the DOS platform layer under DOSBox, in a folder that platform_check.sh
// has filled (HOST.TXT, SDMSG.1, SDMSG.3, the folders SUB and SDMSG.9) and looks at
// afterwards (OUT.DAT). Each check prints its name when it fails; the ERRORLEVEL is
// the number of failures.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/clock.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/text_reader.h"

namespace {

using namespace veldrix::dosfs;

int failures = 0;

void check(bool passed, const char* what) {
  if (passed) return;
  std::printf("failed: %s\r\n", what);
  ++failures;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void check_appends() {
  AppendFile file;
  check(file.create("OUT.DAT", 0644) == 0, "create a file");
  check(file.append(bytes_of("hello world")) == 0 && file.size() == 11, "append");
  check(file.sync() == 0, "commit");
  check(file.cut_back(5) == 0 && file.size() == 5, "cut back");
  std::uint64_t size = 0;
  check(file.measure_size(size) == 0 && size == 5, "the size after a cut");
  check(file.append(bytes_of("!!")) == 0 && file.size() == 7, "append after a cut");
  std::uint8_t back[16] = {};
  check(file.read_at(0, back) == 7 && std::string_view(reinterpret_cast<char*>(back), 7) == "hello!!",
        "read back");
  file.close();
  AppendFile again;
  check(again.create("OUT.DAT", 0644) == EEXIST, "create refuses an existing file");
  check(again.open_existing("OUT.DAT") == 0 && again.size() == 7, "open an existing file");
}

void check_opens() {
  InputFile input;
  check(input.open("MISSING.TXT") == ENOENT, "a missing file");
  check(input.open("SUB") == EISDIR, "a folder");
  check(input.open("NUL") == kNotRegularFile, "a device");
  check(error_text(ENOENT) == "No such file or directory", "an error's text");
}

void check_text() {
  DosTextReader reader;
  check(reader.open("HOST.TXT") == 0, "open a text file");
  check(reader.read_line(80).text == "first line", "a line without its CR LF");
  check(reader.read_line(80).text == "second", "the last line before Ctrl-Z");
  check(!reader.read_line(80).present, "Ctrl-Z ends the text");
}

void check_names_and_identities() {
  PathResolver resolver(nullptr);
  check(resolver.resolve("c:\\doors\\SD") == "c:\\doors\\SD", "a DOS path stays as written");
  std::vector<std::string> queue = resolver.regular_files_starting("", "SDMSG.");
  check(queue.size() == 2 && ((queue[0] == "SDMSG.1" && queue[1] == "SDMSG.3") ||
                              (queue[0] == "SDMSG.3" && queue[1] == "SDMSG.1")),
        "the queue's files, no folder among them");
  FileIdentity by_path;
  check(file_identity("SDMSG.1", by_path) == 0 && by_path.size == 5, "a file's identity");
  HeldFolder folder;
  check(folder.open_current() == 0 && folder.path().starts_with("C:\\"), "the current folder");
  FileIdentity in_folder;
  check(folder.file_identity("SDMSG.1", in_folder) == 0 && in_folder == by_path,
        "the same identity through the held folder");
  check(folder.file_identity("SUB", in_folder) == kNotRegularFile, "a folder is no regular file");
  FileIdentity other = by_path;
  other.size += 1;
  check(folder.remove_if_unchanged("SDMSG.3", other) == ENOENT, "a changed file is not removed");
  FileIdentity third;
  check(file_identity("SDMSG.3", third) == 0 && folder.remove_if_unchanged("SDMSG.3", third) == 0 &&
            file_identity("SDMSG.3", third) == ENOENT,
        "an unchanged file is removed");
  std::string absolute;
  check(absolute_folder("SUB", absolute) == 0 && absolute.ends_with("\\SUB"), "a folder's full path");
}

void check_clock() {
  const veldrix::LocalTime now = local_now();
  check(now.year >= 2024 && now.month >= 1 && now.month <= 12, "the date");
  const std::int64_t seconds = seconds_since_1970();
  check(seconds > 1'700'000'000 && seconds < 4'000'000'000, "seconds since 1970");
  check(local_time_text().size() == 19, "the time's text");
}

}  // namespace

int main(int, char**) {
  check_appends();
  check_opens();
  check_text();
  check_names_and_identities();
  check_clock();
  if (failures == 0) std::printf("platform checks passed\r\n");
  return failures;
}

// VXCHECK.EXE: `veldrix-base check` for DOS, which has no veldrix-base. Run in the door
// folder, it finds the base as VELDRIX.EXE does (or in the folder --dir names) and says
// what check says of it, in the same words and with the same exit status: 0 sound, 1
// damaged or with a run to finish, 2 a usage error or a file that cannot be read. DOS
// takes no locks, as VELDRIX.EXE takes none. A base does not fit the DOS program's
// memory, so its files are read record by record, through a few sectors kept of each.
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/base_files.h"
#include "base/check.h"
#include "base/output.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "msgbase/intent_journal.h"

namespace veldrix::base {

// This program's own beginning of an error line, in place of veldrix-base's.
int fail(const char* format, ...) {
  std::fputs("vxcheck: ", stderr);
  std::va_list values;
  va_start(values, format);
  std::vfprintf(stderr, format, values);
  va_end(values);
  std::fputs("\n", stderr);
  return kExitTrouble;
}

bool output_written() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  fail("cannot write to standard output: %s", dosfs::error_text(errno).c_str());
  return false;
}

}  // namespace veldrix::base

namespace {

using namespace veldrix;

constexpr const char* kUsage = "usage: VXCHECK [--dir FOLDER] CONF";

constexpr const char* kHelp =
    "Usage: VXCHECK [--dir FOLDER] CONF\r\n"
    "Checks the message base of conference CONF (SFMSGnn.PTR, .IDX and .DAT) and\r\n"
    "what an interrupted VELDRIX run left in VXnn.JNL, as veldrix-base check does,\r\n"
    "writing nothing. Run it in the door's folder, where it finds the base through\r\n"
    "VELDRIX.CFG and the host's SFNODE.DAT, or name the base's folder with --dir.\r\n"
    "\r\n"
    "ERRORLEVEL: 0 the base is sound; 1 it is damaged, or a run is to be finished;\r\n"
    "2 a usage error, or a file that cannot be read.\r\n";

// The base's three files held open, each read through a window of a few sectors: the
// checker reads a header, an index record or one block's length byte at a time.
class WindowedBaseFiles final : public msgbase::BaseFileReader {
 public:
  int open(const msgbase::MessageBase& base, std::int16_t conference, msgbase::BaseSizes& sizes) {
    for (std::size_t kind = 0; kind < msgbase::kBaseFiles; ++kind) {
      const msgbase::BaseFile& file = base.file(kind);
      if (const dosfs::Error error = files_[kind].open_existing(file.host_path, /*for_writing=*/false)) {
        if (error == ENOENT && kind == msgbase::kPtr) {
          return base::fail("conference %d has no message base: there is no %s", conference,
                            file.shown().c_str());
        }
        return base::fail("cannot read %s: %s", file.shown().c_str(), dosfs::error_text(error).c_str());
      }
      sizes[kind] = {true, files_[kind].size()};
    }
    return 0;
  }

  long read_at(std::size_t kind, std::uint64_t offset, std::span<std::uint8_t> into) const override {
    Window& window = windows_[kind];
    if (into.size() > sizeof window.bytes) return files_[kind].read_at(offset, into);
    if (offset < window.start || offset + into.size() > window.start + window.length) {
      window.start = offset;
      window.length = 0;
      const long got = files_[kind].read_at(offset, window.bytes);
      if (got < 0) return got;
      window.length = static_cast<std::size_t>(got);
    }
    const std::uint64_t at = offset - window.start;
    const std::size_t count =
        at >= window.length ? 0 : std::min(into.size(), window.length - static_cast<std::size_t>(at));
    std::memcpy(into.data(), window.bytes + at, count);
    return static_cast<long>(count);
  }

 private:
  struct Window {
    std::uint64_t start = 0;
    std::size_t length = 0;
    std::uint8_t bytes[1024];
  };
  mutable dosfs::AppendFile files_[msgbase::kBaseFiles];
  mutable Window windows_[msgbase::kBaseFiles];
};

// The intent record as a run reads it, slot by slot; false after its line.
bool read_intent(const msgbase::MessageBase& base, msgbase::IntentFile& found) {
  dosfs::RecordFile file;
  dosfs::Error error = file.open_existing(base.intent.host_path, /*for_writing=*/false);
  if (error == ENOENT) return true;
  bool empty = false;
  if (!error) error = msgbase::read_intent_file(file, found, empty);
  if (!error) return true;
  base::fail("cannot read %s: %s", base.intent.shown().c_str(), dosfs::error_text(error).c_str());
  return false;
}

struct Arguments {
  std::optional<std::string> directory;
  std::int16_t conference = 0;
};

// An exit status when the program ends here.
std::optional<int> parse_arguments(int argc, char** argv, Arguments& run) {
  const char* conference = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "/?" || word == "-?" || word == "-h" || word == "--help") {
      std::fputs(kHelp, stdout);
      return base::output_written() ? base::kExitDone : base::kExitOutputFailed;
    }
    if (word == "--dir" && i + 1 < argc) {
      run.directory = argv[++i];
    } else if (word.starts_with("--dir=")) {
      run.directory = std::string(word.substr(6));
    } else if (conference == nullptr) {
      conference = argv[i];
    } else {
      return base::fail("%s", kUsage);
    }
  }
  if (conference == nullptr || (run.directory && run.directory->empty())) return base::fail("%s", kUsage);
  const char* end = conference + std::strlen(conference);
  const auto [stop, error] = std::from_chars(conference, end, run.conference);
  if (error != std::errc{} || stop != end) {
    return base::fail("the conference is a number from -32768 to 32767, not %s", conference);
  }
  return std::nullopt;
}

int check(const Arguments& run) {
  dosfs::PathResolver resolver(stderr, "vxcheck");
  msgbase::MessageBase base;
  if (!base::locate_base(run.directory, run.conference, resolver, base)) return base::kExitTrouble;
  WindowedBaseFiles files;
  msgbase::BaseSizes sizes;
  if (files.open(base, run.conference, sizes) != 0) return base::kExitTrouble;
  msgbase::IntentFile intent;
  if (!read_intent(base, intent)) return base::kExitTrouble;
  return base::check_conference(base, run.conference, files, sizes, intent);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments run;
  if (const std::optional<int> status = parse_arguments(argc, argv, run)) return *status;
  const int status = check(run);
  return base::output_written() ? status : base::kExitOutputFailed;
}

// veldrix-base: lists, reads and checks a conference's message base, which those
// commands only read: no base file is opened for writing. `post` appends one notice
// through the transaction of a veldrix run (base/post.h); `repair` mends a base whose
// files disagree (base/repair.h).
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base_check.h"
#include "base/post.h"
#include "base/print.h"
#include "base/repair.h"
#include "base/stored_base.h"
#include "common/printf_format.h"
#include "common/version.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/lock.h"
#include "dosfs/standard_streams.h"
#include "msgbase/base_shape.h"
#include "msgbase/intent.h"
#include "msgbase/interrupted_run.h"
#include "msgbase/location.h"
#include "msgbase/records.h"
#include "config/host_lookup.h"
#include "config/settings.h"
#include "run/preflight.h"

namespace {

using namespace veldrix;
using msgbase::kHeaderSize;
using msgbase::kIndexSize;

constexpr int kExitDone = 0;      // the command did its work; check found the base sound
constexpr int kExitProblems = 1;  // check found damage
constexpr int kExitTrouble = 2;   // a usage error, or a file that cannot be read or used
constexpr int kExitOutputFailed = 1;  // standard output could not be written, as for veldrix

// Each base file is read whole. No sound base comes near this size (a header cannot
// point past block 65535, some 8 MiB into .DAT), so a bigger file is refused unread.
constexpr std::uint64_t kMaxBaseFileSize = std::uint64_t{64} << 20;

constexpr const char* kHelp =
    "Usage: veldrix-base [--dir FOLDER] list CONF [--json]\n"
    "       veldrix-base [--dir FOLDER] read CONF NUMBER [--raw]\n"
    "       veldrix-base [--dir FOLDER] check CONF\n"
    "       veldrix-base [--dir FOLDER] repair CONF [--dry-run]\n"
    "       veldrix-base post CONF --from NAME --to NAME --subject TEXT [--host FOLDER]\n"
    "                    [--cp437] [--replace] [--cut] [--closing] [FILE]\n"
    "       veldrix-base -h|-?|/?|--help | -V|--version\n"
    "Lists, reads and checks the message base of conference CONF (SFMSGnn.PTR, .IDX and\n"
    ".DAT) without writing to it, posts a notice into it, or mends it. Run in the door\n"
    "folder, it finds the base as veldrix does, through VELDRIX.CFG and the host's\n"
    "SFNODE.DAT; DOS drives map to folders through VELDRIX_DRIVE_C, VELDRIX_DRIVE_D, ...\n"
    "\n"
    "  --dir FOLDER   the folder that holds the base, in place of the settings\n"
    "  --json         list: one JSON object per message, one per line\n"
    "  --raw          read: the text bytes as stored, and nothing else\n"
    "  --dry-run      repair: say what it would do, and write nothing\n"
    "  -h, -?, /?, --help\n"
    "                 show this text\n"
    "  -V, --version  show the version, the copyright and the licence\n"
    "Short options combine (-hV); \"--\" ends the options.\n"
    "\n"
    "post appends one message, its text from FILE or standard input (\"-\"), as a veldrix\n"
    "run posts (the same locks, recovery and all-or-nothing commit), and prints its\n"
    "number on standard output. The text and the fields are UTF-8, LF or CR LF line ends,\n"
    "and are stored in code page 437; the text holds at most 1,270 characters (10 blocks\n"
    "of 127, a line end counting one), --from and --to 30, --subject 40.\n"
    "  --host FOLDER  the folder holding SFNODE.DAT and SFMCONF.DAT, in place of the\n"
    "                 VELDRIX.CFG of a door folder\n"
    "  --cp437        the text and the fields are code page 437 bytes already\n"
    "  --replace      put ? for each character that code page 437 lacks (and for a\n"
    "                 control character in a field) instead of refusing the notice\n"
    "  --cut          cut a text or a field that is too long to its room instead of\n"
    "                 refusing the notice\n"
    "  --closing      end it with the closing blocks that veldrix adds\n"
    "\n"
    "repair mends a base that veldrix refuses to post into, its files not whole records\n"
    "or its headers and index records differing in number: it cuts a torn last record,\n"
    "drops headers whose message is not in the base, and rebuilds the index from the\n"
    "headers, never changing a whole message, under the lock a veldrix run takes. It\n"
    "first keeps a copy of each file beside it, VXnn.PBK, VXnn.IBK and VXnn.DBK, and\n"
    "refuses while one is there, or while VXnn.JNL records an interrupted run.\n"
    "\n"
    "Exit status: 0 when done (for check: the base is sound), 1 when check found a\n"
    "problem, repair refused or could not make the base sound, or standard output\n"
    "cannot be written, 2 for a usage error or a file that cannot be read or used.\n"
    "post exits as veldrix does: 0 posted, 1 nothing posted\n"
    "(a file that cannot be read or written, a lock not had in time, ...), 2 a usage\n"
    "error or a configuration refused, 128+N stopped by signal N.\n";

enum class Request { kCommand, kHelp, kVersion };

struct Invocation {
  Request request = Request::kCommand;
  std::string command;  // list, read, check or post
  std::int16_t conference = 0;
  std::uint32_t number = 0;  // read: the message, counted from 1
  std::optional<std::string> directory;
  bool json = false;
  bool raw = false;
  bool dry_run = false;
  // post's options, as given; the fields become the request's once parsed.
  std::optional<std::string> from, to, subject;
  base::PostRequest post;
  const char* post_option = nullptr;  // the first of them given, to refuse elsewhere
  const char* missing_value = nullptr;  // the first option given without its value
};

VELDRIX_PRINTF_FORMAT(1, 2) int fail(const char* format, ...) {
  std::fputs("veldrix-base: ", stderr);
  std::va_list values;
  va_start(values, format);
  std::vfprintf(stderr, format, values);
  va_end(values);
  std::fputc('\n', stderr);
  return kExitTrouble;
}

// Flushes standard output; a failure, even one that shows only on the flush, is
// reported, so that a caller reading the output never takes a cut one for whole. The
// stream's error stays set, so it is reported once only.
bool output_written() {
  static bool reported = false;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (!reported) fail("cannot write to standard output: %s", dosfs::error_text(errno).c_str());
  reported = true;
  return false;
}

int answer(const char* text) {
  std::fputs(text, stdout);
  return output_written() ? kExitDone : kExitOutputFailed;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc{} && stop == end;
}

// A conference may be negative, so "-5" is a word, not an option; a lone "-" is a word
// too.
bool is_option(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Applies one short option letter; false when there is no such option. --help wins
// over --version, whichever comes first.
bool apply_short(char letter, Invocation& run) {
  switch (letter) {
    case 'h':
    case '?':
      run.request = Request::kHelp;
      return true;
    case 'V':
      if (run.request != Request::kHelp) run.request = Request::kVersion;
      return true;
    default:
      return false;
  }
}

// Where the value of the option `name` goes; none for an option without a value.
std::optional<std::string>* value_of(std::string_view name, Invocation& run) {
  if (name == "--dir") return &run.directory;
  if (name == "--from") return &run.from;
  if (name == "--to") return &run.to;
  if (name == "--subject") return &run.subject;
  if (name == "--host") return &run.post.host;
  return nullptr;
}

// Where post's switch `name` goes; none for another option.
bool* switch_of(std::string_view name, Invocation& run) {
  if (name == "--cp437") return &run.post.options.cp437;
  if (name == "--replace") return &run.post.options.replace;
  if (name == "--cut") return &run.post.options.cut;
  if (name == "--closing") return &run.post.closing;
  return nullptr;
}

// Applies the option at argv[i], taking its value from argv[i + 1] (whatever it
// holds) or after "="; false when there is no such option.
bool apply_option(int argc, char** argv, int& i, Invocation& run) {
  const std::string_view arg = argv[i];
  const std::string_view name = arg.substr(0, arg.find('='));
  if (arg == "--help") return apply_short('h', run);
  if (arg == "--version") return apply_short('V', run);
  const bool of_post =
      name != "--dir" && (value_of(name, run) != nullptr || switch_of(arg, run) != nullptr);
  if (of_post && run.post_option == nullptr) run.post_option = argv[i];
  if (arg == "--json") {
    run.json = true;
  } else if (arg == "--raw") {
    run.raw = true;
  } else if (arg == "--dry-run") {
    run.dry_run = true;
  } else if (bool* const on = switch_of(arg, run)) {
    *on = true;
  } else if (std::optional<std::string>* const value = value_of(name, run)) {
    if (name.size() < arg.size()) {
      *value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      *value = argv[++i];
    } else if (name == "--dir" || name == "--host") {
      *value = "";  // refused as a folder not named
    } else if (run.missing_value == nullptr) {
      run.missing_value = argv[i];
    }
  } else if (arg.starts_with("--")) {
    return false;
  } else {
    for (const char letter : arg.substr(1)) {
      if (!apply_short(letter, run)) return false;
    }
  }
  return true;
}

// False after the error line.
bool parse_conference(const char* word, Invocation& run) {
  if (parse_number(word, run.conference)) return true;
  fail("the conference is a number from -32768 to 32767, not %s", word);
  return false;
}

// post's words and options into its request; an exit status when the program ends here.
std::optional<int> parse_post(const std::vector<const char*>& words, Invocation& run) {
  constexpr const char* kPostUsage =
      "usage: veldrix-base post CONF --from NAME --to NAME --subject TEXT [FILE]";
  if (words.size() < 2 || words.size() > 3) return fail("%s", kPostUsage);
  if (!parse_conference(words[1], run)) return kExitTrouble;
  if (!run.from || !run.to || !run.subject) {
    return fail("post needs --from, --to and --subject; %s", kPostUsage);
  }
  if (run.directory) return fail("--dir goes with list, read, check and repair; post takes --host");
  if (run.json || run.raw) return fail("%s goes with %s only", run.json ? "--json" : "--raw",
                                       run.json ? "list" : "read");
  if (run.dry_run) return fail("--dry-run goes with repair only");
  base::PostRequest& post = run.post;
  post.conference = run.conference;
  if (words.size() == 3) post.file = words[2];
  // The fields as typed, where the system hands them over in another code page.
  const auto field = [&](const std::string& given) {
    return post.options.cp437 ? given : dosfs::argument_in_utf8(given);
  };
  post.from = field(*run.from);
  post.to = field(*run.to);
  post.subject = field(*run.subject);
  return std::nullopt;
}

// Fills `run` from the command line; an exit status when the program ends here. Every
// option is checked before --help or --version is answered; the command is not.
std::optional<int> parse_arguments(int argc, char** argv, Invocation& run) {
  std::vector<const char*> words;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_ended && arg == "/?") {
      apply_short('?', run);  // the help a DOS prompt asks for, on every system
    } else if (options_ended || !is_option(arg)) {
      words.push_back(argv[i]);
    } else if (arg == "--") {
      options_ended = true;
    } else if (!apply_option(argc, argv, i, run)) {
      return fail("unknown option %s (see veldrix-base --help)", argv[i]);
    }
  }
  if (run.missing_value != nullptr) return fail("%s needs a value", run.missing_value);
  if (run.directory && run.directory->empty()) return fail("--dir needs a folder");
  if (run.post.host && run.post.host->empty()) return fail("--host needs a folder");
  if (run.request == Request::kHelp) return answer(kHelp);
  if (run.request == Request::kVersion) return answer(VELDRIX_VERSION_ANSWER("veldrix-base"));
  if (words.empty()) return fail("no command given (see veldrix-base --help)");
  run.command = words[0];
  if (run.command != "list" && run.command != "read" && run.command != "check" &&
      run.command != "repair" && run.command != "post") {
    return fail("unknown command %s (see veldrix-base --help)", words[0]);
  }
  if (run.command == "post") return parse_post(words, run);
  const std::size_t wanted = run.command == "read" ? 3 : 2;
  if (words.size() != wanted) {
    return fail("usage: veldrix-base %s CONF%s", words[0], wanted == 3 ? " NUMBER" : "");
  }
  if (!parse_conference(words[1], run)) return kExitTrouble;
  if (wanted == 3 && (!parse_number(words[2], run.number) || run.number == 0)) {
    return fail("the message number is a number from 1 on, not %s", words[2]);
  }
  if (run.json && run.command != "list") return fail("--json goes with list only");
  if (run.raw && run.command != "read") return fail("--raw goes with read only");
  if (run.dry_run && run.command != "repair") return fail("--dry-run goes with repair only");
  if (run.post_option != nullptr) return fail("%s goes with post only", run.post_option);
  return std::nullopt;
}

// The base's files: in --dir, or where VELDRIX.CFG and SFNODE.DAT say, as veldrix finds
// them. False after the error line.
bool locate(const Invocation& run, dosfs::PathResolver& resolver, msgbase::MessageBase& base) {
  RunSettings settings;
  if (run.directory) {
    settings.message_directory = *run.directory;
    const char last = settings.message_directory.back();
    if (last != '/' && last != '\\') settings.message_directory += '/';
  } else {
    const int error = config::read_settings_file(resolver, settings);
    if (error == ENOENT) {
      fail("cannot find VELDRIX.CFG here: run in the door folder, or name the base's folder "
           "with --dir");
      return false;
    }
    if (error != 0) {
      fail("cannot read VELDRIX.CFG: %s", dosfs::error_text(error).c_str());
      return false;
    }
    const config::HostFileRead node = config::lookup_message_directory(resolver, settings);
    if (node.error != 0 && node.error != ENOENT) {
      fail("cannot read %s: %s", node.path.c_str(), dosfs::error_text(node.error).c_str());
      return false;
    }
  }
  settings.conference = run.conference;
  // As veldrix refuses to post there: a base that is not beside the door is the
  // board's, not one to look for in the current folder.
  if (!run.directory) {
    if (const std::optional<std::string> refusal = run::missing_board_refusal(resolver, settings)) {
      fail("%s", refusal->c_str());
      return false;
    }
  }
  base = msgbase::locate_message_base(resolver, settings);
  return true;
}

// Reads a base file whole; false after the error line, which is `when_missing` (if
// given) for a file that does not exist.
bool load(const msgbase::BaseFile& file, std::vector<std::uint8_t>& bytes,
          const std::string& when_missing = {}) {
  const int error = dosfs::read_whole_file(file.host_path, kMaxBaseFileSize, bytes);
  if (error == 0) return true;
  if (error == ENOENT && !when_missing.empty()) {
    fail("%s", when_missing.c_str());
  } else {
    fail("cannot read %s: %s", file.shown().c_str(),
         error == EFBIG ? "larger than 64 MiB, more than any message base holds"
                        : dosfs::error_text(error).c_str());
  }
  return false;
}

// The .PTR file; without it the conference has no base.
bool load_headers(const Invocation& run, const msgbase::BaseFile& ptr,
                  std::vector<std::uint8_t>& bytes) {
  return load(ptr, bytes, "conference " + std::to_string(run.conference) +
                              " has no message base: there is no " + ptr.shown());
}

// The queue files that a committed record names and that are still there.
std::string files_still_queued(const msgbase::IntentRecord& record) {
  std::string left;
  for (const msgbase::QueueFolder& queue : record.folders) {
    dosfs::HeldFolder folder;
    if (folder.open(queue.path) != 0 || folder.identity() != queue.identity) continue;
    for (const msgbase::QueueEntry& entry : queue.entries) {
      dosfs::FileIdentity identity;
      if (folder.file_identity(entry.name, identity) == 0 && identity == entry.identity) {
        left += (left.empty() ? "" : ", ") + folder.path_of(entry.name);
      }
    }
  }
  return left;
}

// What a pending record means for the base as it is, by the rules a veldrix run follows.
std::string pending_run(const msgbase::MessageBase& base, std::int16_t conference,
                        const msgbase::IntentRecord& record,
                        const std::vector<std::uint8_t>* const (&files)[msgbase::kBaseFiles]) {
  const msgbase::BaseFilesInMemory base_files(*files[msgbase::kPtr], *files[msgbase::kIdx],
                                              *files[msgbase::kDat]);
  msgbase::FoundAppend found[msgbase::kBaseFiles];
  // Bytes in memory: no read fails.
  msgbase::find_interrupted_run(record, base_files.sizes(), base_files, found);
  const std::string names[msgbase::kBaseFiles] = {base.ptr.shown(), base.idx.shown(), base.dat.shown()};
  const msgbase::Recovery recovery = msgbase::decide_recovery(record, found, names);
  if (recovery.action == msgbase::Recovery::Action::refuse) {
    return "an interrupted run's record does not match the base: " + recovery.reason +
           "; veldrix runs refuse to go on: " + msgbase::way_out_text(conference);
  }
  if (recovery.action == msgbase::Recovery::Action::finish_removals) {
    return "a run was interrupted once all its messages were in the base, before the board "
           "posted; the next veldrix run counts them as posted and removes what is left of its queue";
  }
  if (!recovery.some_ours) {
    return "a run was interrupted before it changed the base; the next veldrix run clears the record";
  }
  return "a run was interrupted before its commit point; the next veldrix run cuts the base back "
         "to its " + std::to_string(record.appends[msgbase::kIdx].before.size / kIndexSize) + " messages";
}

// What an interrupted veldrix run left in the intent record, and what the next run
// will do about it (nothing when there is nothing left to do); false when the record
// cannot be read.
bool describe_intent(const Invocation& run, const msgbase::MessageBase& base,
                     const std::vector<std::uint8_t>* const (&files)[msgbase::kBaseFiles],
                     std::optional<std::string>& said) {
  said.reset();
  std::vector<std::uint8_t> bytes;
  // As a run reads it: never through a link.
  const int error = dosfs::read_whole_file(base.intent.host_path, msgbase::kMaxIntentSize, bytes,
                                           dosfs::Links::refuse);
  if (error == ENOENT) return true;
  if (error != 0) {
    fail("cannot read %s: %s", base.intent.shown().c_str(), dosfs::error_text(error).c_str());
    return false;
  }
  const msgbase::IntentFile found = msgbase::read_intent(bytes);
  const auto conference = static_cast<std::int16_t>(run.conference);
  switch (found.reading) {
    case msgbase::IntentFile::Reading::clear:
      return true;
    case msgbase::IntentFile::Reading::damaged:
      said = "the record is damaged: " + found.damage + "; veldrix runs into this conference refuse "
             "to start: " + msgbase::way_out_text(conference);
      return true;
    case msgbase::IntentFile::Reading::sound:
      break;
  }
  if (found.record.state == msgbase::IntentState::pending) {
    said = pending_run(base, conference, found.record, files);
    return true;
  }
  const std::string left = files_still_queued(found.record);
  if (!left.empty()) {
    said = "posted files are still to be removed: " + left +
           "; the next veldrix run removes them and does not post them again";
  }
  return true;
}

int list_command(const Invocation& run, const msgbase::MessageBase& base) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  if (!load_headers(run, base.ptr, ptr)) return kExitTrouble;
  if (ptr.size() % kHeaderSize != 0) {
    return fail("%s is truncated: %zu bytes are not a whole number of 256-byte headers "
                "(veldrix-base check tells more)", base.ptr.shown().c_str(), ptr.size());
  }
  if (!run.json) {
    base::print_table(stdout, ptr);
    return kExitDone;
  }
  if (!load(base.idx, idx)) return kExitTrouble;
  const std::uint64_t headers = base::whole_records(ptr, kHeaderSize);
  if (base::whole_records(idx, kIndexSize) < headers) {
    return fail("%s is truncated: it lacks index records for some of the %" PRIu64
                " headers (veldrix-base check tells more)", base.idx.shown().c_str(), headers);
  }
  base::print_json_lines(stdout, ptr, idx);
  return kExitDone;
}

int read_command(const Invocation& run, const msgbase::MessageBase& base) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> dat;
  if (!load_headers(run, base.ptr, ptr)) return kExitTrouble;
  const std::uint64_t headers = base::whole_records(ptr, kHeaderSize);
  if (run.number > headers) {
    return fail("there is no message %" PRIu32 ": %s holds %" PRIu64 " whole headers", run.number,
                base.ptr.shown().c_str(), headers);
  }
  if (!load(base.dat, dat)) return kExitTrouble;
  const auto record = base::nth_record<kHeaderSize>(ptr, run.number);
  const base::MessageText text = base::message_text(dat, msgbase::decode_header(record));
  if (run.raw) {
    std::fwrite(text.bytes.data(), 1, text.bytes.size(), stdout);
  } else {
    base::print_message(stdout, record, text);
  }
  if (!text.complete) {
    if (!output_written()) return kExitOutputFailed;  // the text first, then its error
    return fail("message %" PRIu32 "'s blocks run past the end of %s; its text is shown as far "
                "as it goes", run.number, base.dat.shown().c_str());
  }
  return kExitDone;
}

int check_command(const Invocation& run, const msgbase::MessageBase& base) {
  std::vector<std::uint8_t> ptr;
  std::vector<std::uint8_t> idx;
  std::vector<std::uint8_t> dat;
  if (!load_headers(run, base.ptr, ptr) || !load(base.idx, idx) || !load(base.dat, dat)) {
    return kExitTrouble;
  }
  const std::vector<base::Problem> problems = base::check_base(ptr, idx, dat);
  std::optional<std::string> pending;
  if (!describe_intent(run, base, {&ptr, &idx, &dat}, pending)) return kExitTrouble;
  if (pending) std::printf("%s: %s\n", base.intent.shown().c_str(), pending->c_str());
  for (std::size_t i = 0; i < problems.size() && i < base::kMaxProblems; ++i) {
    const base::Problem& problem = problems[i];
    const msgbase::BaseFile& file = problem.file == base::BaseFileKind::ptr   ? base.ptr
                                    : problem.file == base::BaseFileKind::idx ? base.idx
                                                                              : base.dat;
    std::printf("%s: ", file.shown().c_str());
    if (problem.message != 0) std::printf("message %" PRIu64 ": ", problem.message);
    std::printf("offset %" PRIu64 ": %s\n", problem.offset, problem.what.c_str());
  }
  if (problems.size() > base::kMaxProblems) {
    std::printf("stopped after %zu problems\n", base::kMaxProblems);
  }
  // What veldrix runs judge by before they append: the sizes alone.
  const msgbase::ShapeFault fault =
      msgbase::base_shape_fault({{true, ptr.size()}, {true, idx.size()}, {true, dat.size()}});
  if (fault) {
    std::printf("%s: veldrix runs and notices refuse to post into the base until `veldrix-base "
                "repair %d` mends it\n", msgbase::shape_fault_text(fault, base).c_str(), run.conference);
  }
  std::printf("conference %d: %" PRIu64 " messages, %s\n", run.conference,
              base::whole_records(ptr, kHeaderSize),
              !problems.empty() ? "damaged" : pending ? "sound, with a run to finish" : "sound");
  return problems.empty() && !pending ? kExitDone : kExitProblems;
}

int run_command(const Invocation& run) {
  dosfs::PathResolver resolver(stderr, "veldrix-base");
  msgbase::MessageBase base;
  if (!locate(run, resolver, base)) return kExitTrouble;
  // It takes the lock as a run does, exclusively, itself.
  if (run.command == "repair") return base::repair_base(base, run.conference, run.dry_run);
  // Shared with other readers; a veldrix run holds it exclusively while it posts.
  dosfs::FolderLock lock;
  if (const int error = lock.acquire(base.folder, msgbase::kBaseLockWait, dosfs::LockMode::shared)) {
    return fail("cannot lock the message base in %s: %s", base.folder.c_str(),
                dosfs::lock_failure_text(error, msgbase::kBaseLockWait).c_str());
  }
  if (run.command == "check") return check_command(run, base);
  if (run.command == "list") return list_command(run, base);
  return read_command(run, base);
}

}  // namespace

int main(int argc, char** argv) {
  dosfs::use_binary_standard_streams();
  Invocation run;
  if (const std::optional<int> status = parse_arguments(argc, argv, run)) return *status;
  if (run.command == "post") return base::post_notice(run.post);
  const int status = run_command(run);
  return output_written() ? status : kExitOutputFailed;
}

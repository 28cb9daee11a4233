/*
 * Turns argv into an Invocation, or into an exit status when the program is to end at once. One
 * pass over the arguments sorts them into words and options and stores both in a Reading, which
 * adds to the Invocation what only the parsing needs. Most checks on how options and commands fit
 * together wait until that pass is over, so options may stand before, between or after the words.
 * The post command has its own word count and required options, and goes through a separate
 * function. An empty optional means "carry on"; a usage error prints its line through fail() and
 * passes back that function's status.
 */
#include "base/options.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "base/output.h"
#include "common/version.h"

namespace veldrix::base {
namespace {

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

// What the command line asks for. Help outranks version, and either one is answered before the
// words are looked at.
enum class Request { kCommand, kHelp, kVersion };

// The command line as it is read: the invocation, and what only the reading needs.
struct Reading : Invocation {
  Request request = Request::kCommand;
  // post's options, as given; the fields become the request's once parsed.
  std::optional<std::string> from, to, subject;
  const char* post_option = nullptr;  // the first of them given, to refuse elsewhere
  const char* missing_value = nullptr;  // the first option given without its value
};

// Prints the text as it stands, not as a format. The flush in output_written() decides the status,
// so help sent to a full disk ends with 1 and not 0.
int answer(const char* text) {
  std::fputs(text, stdout);
  return output_written() ? kExitDone : kExitOutputFailed;
}

// The whole word must be the number: "12x" stops at the x and fails, as does a value too big for
// Number. from_chars skips no blanks and takes no plus sign, and takes a minus only for a signed
// type. On failure the value keeps what it had.
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc{} && stop == end;
}

// A conference may be negative, so "-5" is a word, not an option; a lone "-" is a word
// too.
bool is_option(std::string_view arg) {
  // Only a digit after the dash makes a word: "-5" is one, while "-x" and "--" count as options.
  return arg.size() >= 2 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Applies one short option letter; false when there is no such option. --help wins
// over --version, whichever comes first.
bool apply_short(char letter, Reading& run) {
  switch (letter) {
    case 'h':
    case '?':
      run.request = Request::kHelp;
      return true;
    case 'V':
      // With "-Vh" the h overwrites the version request; with "-hV" this test keeps the help
      // request.
      if (run.request != Request::kHelp) run.request = Request::kVersion;
      return true;
    default:
      return false;
  }
}

// Where the value of the option `name` goes; none for an option without a value.
std::optional<std::string>* value_of(std::string_view name, Reading& run) {
  // The one value option here that does not belong to post; apply_option() leaves it out when it
  // notes a post option.
  if (name == "--dir") return &run.directory;
  if (name == "--from") return &run.from;
  if (name == "--to") return &run.to;
  if (name == "--subject") return &run.subject;
  if (name == "--host") return &run.post.host;
  return nullptr;
}

// Where post's switch `name` goes; none for another option.
bool* switch_of(std::string_view name, Reading& run) {
  // The caller passes the whole argument, not the part before "=", so "--cut=1" matches nothing
  // and ends as an unknown option.
  if (name == "--cp437") return &run.post.options.cp437;
  if (name == "--replace") return &run.post.options.replace;
  if (name == "--cut") return &run.post.options.cut;
  if (name == "--closing") return &run.post.closing;
  return nullptr;
}

// Applies the option at argv[i], taking its value from argv[i + 1] (whatever it
// holds) or after "="; false when there is no such option.
bool apply_option(int argc, char** argv, int& i, Reading& run) {
  const std::string_view arg = argv[i];
  // Without "=", find() gives npos and the name is the whole argument. For "--to=Ann" the name is
  // "--to".
  const std::string_view name = arg.substr(0, arg.find('='));
  if (arg == "--help") return apply_short('h', run);
  if (arg == "--version") return apply_short('V', run);
  const bool of_post =
      name != "--dir" && (value_of(name, run) != nullptr || switch_of(arg, run) != nullptr);
  // Noted before a value is taken, since taking one moves i on to the next argument.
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
    // A longer argument has an "=" after its name: "--to=Ann" is 8 characters, its name 4, and the
    // value starts at 5. "--to=" therefore gives an empty value, which counts as given.
    if (name.size() < arg.size()) {
      *value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      *value = argv[++i];
    } else if (name == "--dir" || name == "--host") {
      *value = "";  // refused as a folder not named
    } else if (run.missing_value == nullptr) {
      // Reached only by the last argument. The error is left to read_arguments(), which reports it
      // once the loop ends.
      run.missing_value = argv[i];
    }
  } else if (arg.starts_with("--")) {
    return false;
  } else {
    // Letters are applied from left to right, and one unknown letter refuses the whole argument.
    for (const char letter : arg.substr(1)) {
      if (!apply_short(letter, run)) return false;
    }
  }
  return true;
}

// False after the error line.
bool parse_conference(const char* word, Reading& run) {
  // The type of the conference field sets the range: 32768 does not fit 16 signed bits, so it
  // fails here.
  if (parse_number(word, run.conference)) return true;
  fail("the conference is a number from -32768 to 32767, not %s", word);
  return false;
}

// post's words and options into its request; an exit status when the program ends here.
std::optional<int> parse_post(const std::vector<const char*>& words, Reading& run) {
  constexpr const char* kPostUsage =
      "usage: veldrix-base post CONF --from NAME --to NAME --subject TEXT [FILE]";
  // The command itself is words[0], so two words mean no file was named and three name one.
  if (words.size() < 2 || words.size() > 3) return fail("%s", kPostUsage);
  if (!parse_conference(words[1], run)) return kExitTrouble;
  // Tests whether each option was given, not whether it holds text: an empty --subject passes. The
  // three dereferences below rely on this check.
  if (!run.from || !run.to || !run.subject) {
    return fail("post needs --from, --to and --subject; %s", kPostUsage);
  }
  if (run.directory) return fail("--dir goes with list, read, check and repair; post takes --host");
  if (run.json || run.raw) return fail("%s goes with %s only", run.json ? "--json" : "--raw",
                                       run.json ? "list" : "read");
  if (run.dry_run) return fail("--dry-run goes with repair only");
  PostRequest& post = run.post;
  post.conference = run.conference;
  if (words.size() == 3) post.file = words[2];
  post.from = *run.from;
  post.to = *run.to;
  post.subject = *run.subject;
  return std::nullopt;
}

// parse_arguments(), into the reading.
std::optional<int> read_arguments(int argc, char** argv, Reading& run) {
  std::vector<const char*> words;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tested ahead of is_option(), which would take it for a word because it has no dash. After
    // "--" it is an ordinary word.
    if (!options_ended && arg == "/?") {
      apply_short('?', run);  // the help a DOS prompt asks for, on every system
    } else if (options_ended || !is_option(arg)) {
      words.push_back(argv[i]);
    } else if (arg == "--") {
      options_ended = true;
    } else if (!apply_option(argc, argv, i, run)) {
      // argv[i] is still the refused option, because apply_option() moves i only on a path that
      // returns true.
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
  // Branches off before the word count and option checks below, which fit the other four commands
  // only.
  if (run.command == "post") return parse_post(words, run);
  // Counts the command word too: "read 5 12" is three words, "list 5" two.
  const std::size_t wanted = run.command == "read" ? 3 : 2;
  if (words.size() != wanted) {
    return fail("usage: veldrix-base %s CONF%s", words[0], wanted == 3 ? " NUMBER" : "");
  }
  if (!parse_conference(words[1], run)) return kExitTrouble;
  // Messages count from 1, so 0 is refused although it parses. "-1" arrives here as a word and
  // fails because the number is unsigned.
  if (wanted == 3 && (!parse_number(words[2], run.number) || run.number == 0)) {
    return fail("the message number is a number from 1 on, not %s", words[2]);
  }
  if (run.json && run.command != "list") return fail("--json goes with list only");
  if (run.raw && run.command != "read") return fail("--raw goes with read only");
  if (run.dry_run && run.command != "repair") return fail("--dry-run goes with repair only");
  // Names the first post option as typed, with any "=value" still attached.
  if (run.post_option != nullptr) return fail("%s goes with post only", run.post_option);
  return std::nullopt;
}

}  // namespace

std::optional<int> parse_arguments(int argc, char** argv, Invocation& run) {
  Reading reading;
  const std::optional<int> status = read_arguments(argc, argv, reading);
  // Assigns only the Invocation part. It happens on an error as well, so run may then be half
  // filled and the status must be looked at first. The sender, addressee and subject reach the
  // caller only because parse_post() has copied them into the request.
  run = std::move(reading);  // what the commands take, without the reading's own
  return status;
}

}  // namespace veldrix::base

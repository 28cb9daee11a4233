// The order in which a run makes its changes durable, read from the system calls it
// makes (strace): the pending record is on disk before the base changes; one write to
// each base file, the blocks before the headers before the index, each synced before
// the next is written and before the commit byte; the commit synced before any queue
// file goes; the door folder synced after the last removal; the record cleared last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "crash_support.h"
#include "msgbase/intent.h"
#include "strace_support.h"

namespace veldrix::testing {
namespace {

constexpr std::size_t kNone = std::string::npos;

// One traced call: its name, the file it works on (its descriptor's path, or the path
// it names), the bytes it writes as far as strace shows them, and for pwrite64 the
// offset.
struct Call {
  std::string name;
  std::string file;
  std::string arguments;
  std::string data;
  std::uint64_t offset = 0;

  std::string file_name() const { return std::filesystem::path(file).filename().string(); }
  bool writes() const {
    return name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
           name == "pwritev2";
  }
  bool removes() const { return name == "unlink" || name == "unlinkat"; }
  bool changes() const {
    return writes() || removes() || name == "fsync" || name == "fdatasync" || name == "ftruncate";
  }
};

// strace -xx writes every byte of a string as \xNN.
std::string unescaped(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// The text between `open` and the next `close` from `at` on, and where it ends.
std::string_view between(std::string_view text, char open, char close, std::size_t& at) {
  const std::size_t start = text.find(open, at);
  const std::size_t end = start == kNone ? kNone : text.find(close, start + 1);
  if (end == kNone) {
    at = kNone;
    return {};
  }
  at = end + 1;
  return text.substr(start + 1, end - start - 1);
}

// "PID name(arguments) = result", traced with -y -xx.
std::optional<Call> parse_call(std::string_view line) {
  const std::size_t name_at = line.find_first_not_of("0123456789 ");
  const std::size_t open = line.find('(', name_at);
  const std::size_t close = line.rfind(") = ");
  if (name_at == kNone || open == kNone || close == kNone || close < open) return std::nullopt;
  Call call;
  call.name = std::string(line.substr(name_at, open - name_at));
  const std::string_view arguments = line.substr(open + 1, close - open - 1);
  call.arguments = std::string(arguments);
  std::size_t at = 0;
  if (!arguments.empty() && std::isdigit(static_cast<unsigned char>(arguments[0]))) {
    call.file = unescaped(between(arguments, '<', '>', at));
    // A name relative to a folder's descriptor.
    if (at != kNone && call.name == "unlinkat") call.file += "/" + unescaped(between(arguments, '"', '"', at));
    if (at != kNone && call.writes()) call.data = unescaped(between(arguments, '"', '"', at));
    if (call.name == "pwrite64") {
      call.offset = std::stoull(std::string(arguments.substr(arguments.rfind(", ") + 2)));
    }
  } else {
    if (arguments.starts_with("AT_FDCWD<")) between(arguments, '<', '>', at);
    if (at != kNone) call.file = unescaped(between(arguments, '"', '"', at));
  }
  return call;
}

class TracedRun {
 public:
  TracedRun(const CrashBoard& board, const std::filesystem::path& log) {
    const ProgramResult run = run_traced(
        board, {"-y", "-xx", "-e", "trace=%file,%desc", "-o", log.string()}, VELDRIX_BINARY);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::string board_root = std::filesystem::canonical(board.root().path()).string();
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);) {
      const std::optional<Call> call = parse_call(line);
      if (call && call->file.starts_with(board_root)) calls_.push_back(*call);
    }
  }

  const Call& operator[](std::size_t i) const { return calls_[i]; }

  // The first call from `from` on that `wanted` takes, or kNone.
  std::size_t find(std::size_t from, const std::function<bool(const Call&)>& wanted) const {
    for (std::size_t i = from == kNone ? calls_.size() : from; i < calls_.size(); ++i) {
      if (wanted(calls_[i])) return i;
    }
    return kNone;
  }
  std::vector<std::size_t> all(const std::function<bool(const Call&)>& wanted) const {
    std::vector<std::size_t> found;
    for (std::size_t i = find(0, wanted); i != kNone; i = find(i + 1, wanted)) found.push_back(i);
    return found;
  }
  // The calls that change something, and the creating opens, for a failure's message.
  std::string listing() const {
    std::string text;
    for (const Call& call : calls_) {
      if (call.changes() || call.arguments.find("O_CREAT") != std::string::npos) {
        text += call.name + " " + call.file + "\n";
      }
    }
    return text;
  }

 private:
  std::vector<Call> calls_;
};

auto named(const std::string& name, const std::string& file_name) {
  return [=](const Call& call) { return call.name == name && call.file_name() == file_name; };
}
auto on_folder(const std::string& name, const std::filesystem::path& folder) {
  const std::string path = std::filesystem::canonical(folder).string();
  return [=](const Call& call) { return call.name == name && call.file == path; };
}
// The intent record's state byte written alone, as the commit and the clearing do.
auto state_byte(std::uint8_t state) {
  return [=](const Call& call) {
    return call.name == "pwrite64" && call.file_name() == "VX05.JNL" &&
           call.offset == msgbase::kIntentStateOffset && call.data == std::string(1, char(state));
  };
}
auto creates(const std::string& file_name) {
  return [=](const Call& call) {
    return call.name == "openat" && call.file_name() == file_name &&
           call.arguments.find("O_CREAT") != std::string::npos;
  };
}

struct DurabilityCase {
  const char* label;
  int earlier_messages;
  bool delete_option;
};

TEST(Durability, EachStepIsOnDiskBeforeTheNext) {
  if (const std::optional<std::string> reason = why_strace_cannot_trace()) GTEST_SKIP() << *reason;
  const DurabilityCase cases[] = {
      {"into an empty base, removing the posted files", 0, true},
      {"into a base with messages, keeping the posted files", 2, false},
  };
  for (const DurabilityCase& c : cases) {
    SCOPED_TRACE(c.label);
    const CrashBoard board(base_with_messages(c.earlier_messages), c.delete_option);
    const TracedRun run(board, board.root() / "trace");
    SCOPED_TRACE("the run's changes to the board's files:\n" + run.listing());

    const std::size_t pending = run.find(0, [](const Call& call) {
      return call.name == "pwrite64" && call.file_name() == "VX05.JNL" && call.offset == 0 &&
             call.data.size() > msgbase::kIntentStateOffset &&
             call.data[msgbase::kIntentStateOffset] == char(msgbase::IntentState::pending);
    });
    ASSERT_NE(pending, kNone) << "no pending record written";
    const std::size_t pending_synced = run.find(pending, named("fdatasync", "VX05.JNL"));
    ASSERT_NE(pending_synced, kNone);

    // Data before what points at it, each on disk before the next is written, so that
    // after a power cut the index never names a header or block that is not there.
    std::size_t previous_write = pending_synced;
    std::size_t previous_synced = pending_synced;
    std::vector<std::size_t> base_writes;
    for (const char* file : {"SFMSG05.DAT", "SFMSG05.PTR", "SFMSG05.IDX"}) {
      const std::vector<std::size_t> writes =
          run.all([&](const Call& call) { return call.writes() && call.file_name() == file; });
      ASSERT_EQ(writes.size(), 1u) << file;
      EXPECT_GT(writes[0], previous_write) << file;
      EXPECT_GT(writes[0], previous_synced) << file << " is written before the file before it is synced";
      previous_write = writes[0];
      previous_synced = run.find(writes[0], named("fdatasync", file));
      ASSERT_NE(previous_synced, kNone) << file;
      base_writes.push_back(writes[0]);
    }
    const auto committed = static_cast<std::uint8_t>(
        c.delete_option ? msgbase::IntentState::committed : msgbase::IntentState::clear);
    const std::size_t commit = run.find(previous_write, state_byte(committed));
    ASSERT_NE(commit, kNone) << "no commit byte after the base writes";
    for (const std::size_t write : base_writes) {
      EXPECT_LT(run.find(write, named("fdatasync", run[write].file_name())), commit)
          << run[write].file_name() << " is not synced before the commit";
    }
    const std::size_t commit_synced = run.find(commit, named("fdatasync", "VX05.JNL"));
    ASSERT_NE(commit_synced, kNone);

    if (c.earlier_messages == 0) {
      // Created files are durable only once their folder's entries are.
      const std::size_t record_created = run.find(0, creates("VX05.JNL"));
      ASSERT_NE(record_created, kNone);
      EXPECT_LT(run.find(record_created, on_folder("fsync", board.messages())), pending);
      const std::size_t last_created = std::max(
          {run.find(0, creates("SFMSG05.DAT")), run.find(0, creates("SFMSG05.PTR")),
           run.find(0, creates("SFMSG05.IDX"))});
      ASSERT_NE(last_created, kNone);
      EXPECT_LT(run.find(last_created, on_folder("fsync", board.messages())), commit);
    }

    const std::vector<std::size_t> removals = run.all([](const Call& call) {
      return call.removes() && call.file_name().starts_with("SDMSG.");
    });
    std::size_t last_change = commit_synced;
    if (c.delete_option) {
      ASSERT_EQ(removals.size(), 3u);
      EXPECT_GT(removals.front(), commit_synced);
      const std::size_t door_synced = run.find(removals.back(), on_folder("fsync", board.door()));
      ASSERT_NE(door_synced, kNone) << "the door folder is not synced after the removals";
      const std::size_t cleared = run.find(door_synced, state_byte(0));
      ASSERT_NE(cleared, kNone);
      last_change = run.find(cleared, named("fdatasync", "VX05.JNL"));
      ASSERT_NE(last_change, kNone);
    } else {
      EXPECT_EQ(removals, std::vector<std::size_t>{});
    }
    EXPECT_EQ(run.find(last_change + 1, [](const Call& call) { return call.changes(); }), kNone)
        << "a change after the record was cleared";
    EXPECT_EQ(board.intent_state(), std::uint8_t{0});
    EXPECT_EQ(board.queued_files(), c.delete_option ? 0 : 3);
  }
}

}  // namespace
}  // namespace veldrix::testing

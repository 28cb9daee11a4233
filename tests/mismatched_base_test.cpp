// A base whose files are not whole records, or whose headers and index records differ
// in number: veldrix runs and notices refuse to append to it, changing nothing, check
// says so, and veldrix-base repair mends it, after which runs post again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "board_writer.h"
#include "crash_support.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

namespace fs = std::filesystem;

// The sizes and counts in the cases below are worked out for three messages: 3 * 256 = 768 bytes
// of headers and 3 * 16 = 48 bytes of index records. Another number here means changing them too.
constexpr int kEarlier = 3;  // messages in the base before the damage

// How many of the base's headers carry `subject`.
int with_subject(const CrashBoard& board, const std::string& subject) {
  const BaseContents base = read_base(board.messages(), 5);
  return static_cast<int>(std::count_if(base.messages.begin(), base.messages.end(),
                                        [&](const PostedMessage& m) { return m.subject == subject; }));
}

std::string path_of(const CrashBoard& board, const char* extension) {
  return board.base_file(extension).string();
}

// One way to spoil a base and the words for it. Call apply before says, as some of the texts read
// the damaged file's size.
struct Damage {
  const char* label;
  std::function<void(const CrashBoard&)> apply;
  std::function<std::string(const CrashBoard&)> says;  // what is wrong, as the refusal names it
};

// Cuts the file, or lengthens it with zero bytes when the size is larger than before.
void resize(const CrashBoard& board, const char* extension, std::uintmax_t size) {
  fs::resize_file(board.base_file(extension), size);
}

// The first three leave a file that is not whole records, the other three leave whole records
// whose numbers disagree. Each damage touches a single file, so the refusal has one thing to name.
const Damage kDamages[] = {
    {"torn last header", [](const CrashBoard& b) { resize(b, "PTR", 3 * 256 - 10); },
     [](const CrashBoard& b) {
       // 3 * 256 - 10 = 758, which is two whole headers and 246 bytes of the third.
       return path_of(b, "PTR") + " is 758 bytes, not a whole number of 256-byte headers";
     }},
    {"torn index record", [](const CrashBoard& b) { resize(b, "IDX", 40); },
     [](const CrashBoard& b) {
       // 40 bytes are two whole index records and half of the third.
       return path_of(b, "IDX") + " is 40 bytes, not a whole number of 16-byte index records";
     }},
    {"torn block", [](const CrashBoard& b) { resize(b, "DAT", fs::file_size(b.base_file("DAT")) + 1); },
     [](const CrashBoard& b) {
       // The size is read from the damaged file, since the length of .DAT depends on the messages'
       // texts and is not a fixed number here.
       return path_of(b, "DAT") + " is " + std::to_string(fs::file_size(b.base_file("DAT"))) +
              " bytes, not a whole number of 128-byte blocks";
     }},
    {"fewer index records than headers", [](const CrashBoard& b) { resize(b, "IDX", 32); },
     [](const CrashBoard& b) {
       return "the headers in " + path_of(b, "PTR") + " (3) and the index records in " +
              path_of(b, "IDX") + " (2) differ in number";
     }},
    {"more index records than headers", [](const CrashBoard& b) { resize(b, "PTR", 2 * 256); },
     [](const CrashBoard& b) {
       return "the headers in " + path_of(b, "PTR") + " (2) and the index records in " +
              path_of(b, "IDX") + " (3) differ in number";
     }},
    {"no .IDX beside the headers", [](const CrashBoard& b) { fs::remove(b.base_file("IDX")); },
     [](const CrashBoard& b) {
       // A missing .IDX is counted as one with no records, not reported as a file that cannot be
       // opened.
       return "the headers in " + path_of(b, "PTR") + " (3) and the index records in " +
              path_of(b, "IDX") + " (0) differ in number";
     }},
};

// The line both programs print after their own name, so a run and a notice are held to the same
// words.
std::string refusal(const std::string& what) {
  return what + "; changed nothing, as the host would misread messages appended there: "
                "`veldrix-base repair 5` mends the base";
}

// Four commands meet each damage in turn: a run, a dry run, a notice and a check. The first three
// must give the same reason; snapshots around the run and the notice show that neither wrote
// anything.
TEST(MismatchedBase, RunsAndNoticesRefuseToAppendAndChangeNothing) {
  const BaseBytes earlier = base_with_messages(kEarlier);
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.label);
    const CrashBoard board(earlier);
    damage.apply(board);
    const std::string line = refusal(damage.says(board));
    const auto before = tree_snapshot(board.root().path());

    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "veldrix: " + line + "\n");
    EXPECT_EQ(tree_snapshot(board.root().path()), before) << "the run changed nothing";

    const ProgramResult dry = board.veldrix({"--dry-run"});
    EXPECT_EQ(dry.exit_status, 1) << "as the real run's";
    EXPECT_NE(dry.err.find("veldrix: " + line + "\n"), std::string::npos) << dry.err;
    // A dry run must not list a message as posted when the real run would refuse it.
    EXPECT_EQ(dry.err.find("SDMSG.1: message"), std::string::npos) << "nothing said posted: " << dry.err;

    const fs::path text = board.root() / "notice.txt";
    write_file(text, "a notice\n");
    // A new snapshot is needed because the notice's own text file now lies below the same root and
    // would count as a change.
    const auto before_post = tree_snapshot(board.root().path());
    const ProgramResult post = board.base({"post", "5", "--from", "Sysop", "--to", "All",
                                           "--subject", "Notice", text.string()});
    EXPECT_EQ(post.exit_status, 1);
    EXPECT_EQ(post.out, "");
    EXPECT_EQ(post.err, "veldrix-base: " + line + "\n");
    EXPECT_EQ(tree_snapshot(board.root().path()), before_post) << "the post changed nothing";

    if (fs::exists(board.base_file("IDX"))) {  // check needs all three files
      const ProgramResult check = board.base({"check", "5"});
      EXPECT_EQ(check.exit_status, 1);
      EXPECT_NE(check.out.find(damage.says(board) + ": veldrix runs and notices refuse to post into "
                               "the base until `veldrix-base repair 5` mends it\n"),
                std::string::npos)
          << check.out;
    }
  }
}

// The refusal belongs to appending. With the queued files gone the run has nothing to add, so a
// torn index is no reason to fail.
TEST(MismatchedBase, ARunWithNothingToPostDoesNotRefuse) {
  const CrashBoard board(base_with_messages(kEarlier));
  resize(board, "IDX", 40);
  for (int n = 1; n <= 3; ++n) fs::remove(board.door() / ("SDMSG." + std::to_string(n)));
  const ProgramResult run = board.veldrix();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

// ---- veldrix-base repair ------------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // A newline ends a line and adds no empty one after it, while a last line without a newline
  // still counts: "a\nb" and "a\nb\n" both give two lines. At the end of the text substr cuts the
  // length down to what is left.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The order must match the list in copies_of, which fills the members by position.
struct Copies {
  fs::path ptr, idx, dat;
};
Copies copies_of(const CrashBoard& board) {
  return {board.messages() / "VX05.PBK", board.messages() / "VX05.IBK", board.messages() / "VX05.DBK"};
}

// Each case goes from damage to repair to an ordinary run. The repair must say what it did, keep
// the damaged bytes in copies, leave the surviving headers as they were and give a base that takes
// three new messages.
TEST(Repair, MendsEachMismatchKeepingTheOldBytesAndRunsPostAfterIt) {
  const BaseBytes earlier = base_with_messages(kEarlier);
  const struct {
    const char* label;
    std::function<void(const CrashBoard&)> damage;
    // Each text starts with the file's extension, because the test puts the folder and "SFMSG05."
    // in front of it.
    std::vector<std::string> says;  // its lines, each after the file's path
    std::size_t kept;               // messages left of the earlier ones
  } cases[] = {
      {"torn last header", [](const CrashBoard& b) { resize(b, "PTR", 3 * 256 - 10); },
       {"PTR: cut the torn last header (246 bytes)", "IDX: cut index record 3, past the last message"},
       2},
      {"torn index record", [](const CrashBoard& b) { resize(b, "IDX", 40); },
       {"IDX: cut the torn last index record (8 bytes)", "IDX: rebuilt index record 3 from its header"},
       3},
      {".IDX shorter than .PTR", [](const CrashBoard& b) { resize(b, "IDX", 16); },
       {"IDX: rebuilt index records 2 to 3 from their headers"}, 3},
      {"a trailing header whose blocks are past the end of .DAT",
       [](const CrashBoard& b) {
         // The board's post adds a header, an index record and blocks. Setting .DAT back to its
         // earlier size takes away the blocks alone, so header 4 points past the end. Repair drops
         // it and its index record, leaving the three earlier messages.
         const std::uintmax_t dat = fs::file_size(b.base_file("DAT"));
         post_as_the_board(b.messages(), 5, "A Caller", "cut off");
         resize(b, "DAT", dat);  // the board's blocks never reached the disk
       },
       {"PTR: dropped header 4: its blocks", "IDX: cut index record 4, past the last message"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CrashBoard board(earlier);
    c.damage(board);
    // Taken before the repair, as the copies are compared with the damaged files and not with the
    // sound base.
    const BaseBytes damaged = board.base_bytes();

    const ProgramResult repair = board.base({"repair", "5"});
    EXPECT_EQ(repair.exit_status, 0) << repair.err;
    EXPECT_EQ(repair.err, "");
    const std::vector<std::string> lines = lines_of(repair.out);
    // One line for each step and one for the summary. It is an ASSERT because the loop below
    // indexes the lines by the steps.
    ASSERT_EQ(lines.size(), c.says.size() + 1) << repair.out;
    for (std::size_t i = 0; i < c.says.size(); ++i) {
      const std::string wanted = (board.messages() / ("SFMSG05." + c.says[i])).string();
      // Only the start is compared, as a line may go on with details, as the one about the dropped
      // header's blocks does.
      EXPECT_TRUE(lines[i].starts_with(wanted)) << lines[i] << "\nnot " << wanted;
    }
    const Copies copies = copies_of(board);
    EXPECT_NE(repair.out.find("conference 5: " + std::to_string(c.kept) +
                              " messages, sound; the files as they were are kept in " +
                              copies.ptr.string() + ", " + copies.idx.string() + " and " +
                              copies.dat.string() + "\n"),
              std::string::npos)
        << repair.out;
    // All three files are copied, including any that the repair had no need to change.
    EXPECT_EQ(read_file(copies.ptr), damaged.ptr);
    EXPECT_EQ(read_file(copies.idx), damaged.idx);
    EXPECT_EQ(read_file(copies.dat), damaged.dat);
    const BaseBytes repaired = board.base_bytes();
    // The headers must be the first 256 * kept bytes of the undamaged base: 512 when two messages
    // are left, 768 when three are.
    EXPECT_EQ(repaired.ptr, Bytes(earlier.ptr.begin(), earlier.ptr.begin() + static_cast<long>(256 * c.kept)))
        << "every header kept is the one it was";
    EXPECT_EQ(board.base({"check", "5"}).out,
              "conference 5: " + std::to_string(c.kept) + " messages, sound\n");

    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ProgramResult check = board.base({"check", "5"});
    EXPECT_EQ(check.exit_status, 0) << check.out;
    // The run adds its three queued messages to those kept, so the torn header's case ends with 2
    // + 3 = 5. The loop after this checks that each went in exactly once.
    EXPECT_EQ(check.out, "conference 5: " + std::to_string(c.kept + 3) + " messages, sound\n");
    for (const char* subject : {"First", "Second", "Third"}) {
      EXPECT_EQ(with_subject(board, subject), 1) << subject;
    }
  }
}

// A sound base must not even get copies, which would stand in the way of a later repair. For a
// torn one the dry run words the same steps with "would" and leaves the tree as it was.
TEST(Repair, LeavesASoundBaseUntouchedAndADryRunWritesNothing) {
  const CrashBoard sound(base_with_messages(kEarlier));
  const auto before = tree_snapshot(sound.root().path());
  const ProgramResult untouched = sound.base({"repair", "5"});
  EXPECT_EQ(untouched.exit_status, 0) << untouched.err;
  EXPECT_EQ(untouched.out, "conference 5: 3 messages, sound: nothing to repair\n");
  EXPECT_EQ(tree_snapshot(sound.root().path()), before) << "not even a copy made";

  const CrashBoard torn(base_with_messages(kEarlier));
  resize(torn, "IDX", 40);
  const auto torn_before = tree_snapshot(torn.root().path());
  const ProgramResult dry = torn.base({"repair", "5", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  const std::string idx = path_of(torn, "IDX");
  EXPECT_EQ(dry.out, idx + ": would cut the torn last index record (8 bytes)\n" + idx +
                         ": would rebuild index record 3 from its header\n"
                         "dry run: changed nothing; conference 5 would hold 3 messages, sound\n");
  EXPECT_EQ(tree_snapshot(torn.root().path()), torn_before);
  // Started from the root folder, so the base can be found only through --dir. Equal output means
  // the paths printed are the same as well.
  const ProgramResult elsewhere =
      run_program(VELDRIX_BASE_BINARY, {"--dir", torn.messages().string(), "repair", "5", "--dry-run"}, "/");
  EXPECT_EQ(elsewhere.out, dry.out) << "--dir finds the same base";
}

// Each case has damage that repair could otherwise work on, plus a reason to leave it alone. The
// refusal must be one line on stderr with nothing on stdout, and the tree must stay the same.
TEST(Repair, RefusesAndChangesNothingWhereItMayNotOrCannotMendTheBase) {
  const struct {
    const char* label;
    // The ASSERTs in these functions leave only the function itself, so after a failed one the
    // test still goes on to the repair.
    std::function<void(const CrashBoard&)> prepare;
    const char* says;
  } cases[] = {
      {"a pending record",
       [](const CrashBoard& b) {
         // A run killed at this sync leaves its record in state 1, pending. Eight bytes are then
         // cut from the index, so the refusal is tested on a base that is torn as well.
         ASSERT_EQ(b.fault_runner({"kill-at", "sync", "SFMSG05.IDX", "1"}).exit_status, kKilled);
         ASSERT_EQ(b.intent_state(), 1);
         resize(b, "IDX", fs::file_size(b.base_file("IDX")) - 8);
       },
       "records an interrupted run, which the next veldrix run into the conference finishes or "
       "undoes first; changed nothing"},
      {"a committed record",
       [](const CrashBoard& b) {
         // Killed at the removal of a queued file the record is in state 2, committed. Repair must
         // leave this one to the next run too.
         ASSERT_EQ(b.fault_runner({"kill-at", "remove", "SDMSG.1", "1"}).exit_status, kKilled);
         ASSERT_EQ(b.intent_state(), 2);
         resize(b, "IDX", fs::file_size(b.base_file("IDX")) - 8);
       },
       "records an interrupted run"},
      {"the copies of an earlier repair",
       [](const CrashBoard& b) {
         resize(b, "IDX", 40);
         // One of the three copies is enough to refuse, since going on would overwrite the bytes
         // kept from the earlier repair.
         write_file(b.messages() / "VX05.IBK", "an earlier copy");
       },
       "VX05.IBK is there already, a copy from an earlier repair: changed nothing; move it away, "
       "then repair again"},
      {"a whole message that would be dropped",
       [](const CrashBoard& b) {
         Bytes ptr = read_file(b.base_file("PTR"));
         ptr[256 + 166] = 9;  // message 2 numbered 9: message 3 after it cannot be kept
         write_file(b.base_file("PTR"), ptr);
         // The extra byte makes .DAT end in a torn block, so there is a mismatch to mend besides
         // the wrong number.
         resize(b, "DAT", fs::file_size(b.base_file("DAT")) + 1);
       },
       "cannot make conference 5's base sound, so changed nothing: header 3 would be dropped, "
       "though it and index record 3 make a whole message; `veldrix-base check 5` shows it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CrashBoard board(base_with_messages(kEarlier));
    c.prepare(board);
    const auto before = tree_snapshot(board.root().path());
    const ProgramResult repair = board.base({"repair", "5"});
    EXPECT_EQ(repair.exit_status, 1);
    EXPECT_EQ(repair.out, "");
    // Searched for within the line, since the text given may be only part of it; the record cases,
    // for one, leave out what comes before.
    EXPECT_NE(repair.err.find(c.says), std::string::npos) << repair.err;
    EXPECT_TRUE(repair.err.starts_with("veldrix-base: ")) << repair.err;
    EXPECT_EQ(std::count(repair.err.begin(), repair.err.end(), '\n'), 1) << repair.err;
    EXPECT_EQ(tree_snapshot(board.root().path()), before);
    // The repair has just been shown to change nothing, so the dry run meets the same base and
    // must refuse it in the same words.
    const ProgramResult dry = board.base({"repair", "5", "--dry-run"});
    EXPECT_EQ(dry.exit_status, 1) << "as the repair itself";
    EXPECT_EQ(dry.err, repair.err);
  }
}

}  // namespace
}  // namespace veldrix::testing

// veldrix's command line, run as the built program: which arguments it takes, what
// it prints for them and with which exit status, and that only a run touches a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board.h"
#include "crash_support.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

// kNoFolder: every argument after the options names a folder that is not there.
enum class Outcome { kHelp, kVersion, kUsageError, kNoFolder, kPosts, kPostsVerbose, kDryRun };

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  std::string refused{};  // for a usage error: the argument named; for kNoFolder, each
};

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return "veldrix " + text;
}

// `text` with every mention of the board's own temporary folder made the same.
std::string without_root(std::string text, const std::filesystem::path& root) {
  const std::string name = root.string();
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), "<root>");
  }
  return text;
}

TEST(Options, EachArgumentGivesItsAnswerAndOnlyARunTouchesFiles) {
  const std::string usage =
      "; usage: veldrix [-v|--verbose] [-n|--dry-run] [--flagged] [--settle=SECONDS] [--log=FILE] [--watch] [--forget-interrupted-run] "
      "[--status [--json]] [-h|--help] [-V|--version] [FOLDER...]\n";
  const Case cases[] = {
      {{"--help"}, Outcome::kHelp},
      {{"-h"}, Outcome::kHelp},
      {{"-vh"}, Outcome::kHelp},
      {{"--version", "--help"}, Outcome::kHelp},
      {{"--help", "queued"}, Outcome::kHelp},
      {{"/?"}, Outcome::kHelp},
      {{"-?"}, Outcome::kHelp},
      {{"-v?"}, Outcome::kHelp},
      {{"queued", "/?"}, Outcome::kHelp},
      {{"-V", "/?"}, Outcome::kHelp},
      {{"--version"}, Outcome::kVersion},
      {{"-V"}, Outcome::kVersion},
      {{"-nV"}, Outcome::kVersion},
      {{"--bogus"}, Outcome::kUsageError, "--bogus"},
      {{"-x"}, Outcome::kUsageError, "-x"},
      {{"-"}, Outcome::kUsageError, "-"},
      {{"-vx"}, Outcome::kUsageError, "-vx"},
      {{"--verbose=yes"}, Outcome::kUsageError, "--verbose=yes"},
      {{"--flagged=yes"}, Outcome::kUsageError, "--flagged=yes"},
      {{"-f"}, Outcome::kUsageError, "-f"},
      {{"--settle"}, Outcome::kUsageError, "--settle"},
      {{"--settle=x"}, Outcome::kUsageError, "--settle=x"},
      {{"--settle=-1"}, Outcome::kUsageError, "--settle=-1"},
      {{"--settle=86401"}, Outcome::kUsageError, "--settle=86401"},
      {{"--settle", "1x"}, Outcome::kUsageError, "--settle"},
      {{"--log"}, Outcome::kUsageError, "--log"},
      {{"--log="}, Outcome::kUsageError, "--log="},
      {{"--Help"}, Outcome::kUsageError, "--Help"},
      {{"--help", "--bogus"}, Outcome::kUsageError, "--bogus"},
      {{"-v", "-q", "--help"}, Outcome::kUsageError, "-q"},
      {{"/?", "--bogus"}, Outcome::kUsageError, "--bogus"},
      {{"-?x"}, Outcome::kUsageError, "-?x"},
      {{}, Outcome::kPosts},
      {{"stray", "words"}, Outcome::kNoFolder, "stray words"},
      {{"."}, Outcome::kPosts},
      {{"--settle=0"}, Outcome::kPosts},
      {{"--settle", "0"}, Outcome::kPosts},
      {{"--", "-x", "--help"}, Outcome::kNoFolder, "-x --help"},
      {{"--", "/?"}, Outcome::kNoFolder, "/?"},
      {{"/h"}, Outcome::kNoFolder, "/h"},
      {{"/??"}, Outcome::kNoFolder, "/??"},
      {{"?"}, Outcome::kNoFolder, "?"},
      {{"--verbose"}, Outcome::kPostsVerbose},
      {{"-v"}, Outcome::kPostsVerbose},
      {{"--dry-run"}, Outcome::kDryRun},
      {{"-n"}, Outcome::kDryRun},
      {{"-vn"}, Outcome::kDryRun},
      {{"--verbose", "--dry-run"}, Outcome::kDryRun},
  };
  // The first answer of each kind; every other argument list of that kind must match it.
  std::map<Outcome, ProgramResult> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    TinyBoard board;
    board.queue(1, {"Sysop", "Hello", "Hi\n"});
    const auto before = tree_snapshot(board.root().path());
    ProgramResult result = board.veldrix(c.args);
    result.err = without_root(result.err, board.root().path());
    const bool posted = std::filesystem::exists(board.base_file("PTR"));
    switch (c.outcome) {
      case Outcome::kHelp:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.out.starts_with("Usage: veldrix ")) << result.out;
        for (const char* item : {"--verbose", "--dry-run", "--flagged", "VELDRIX.RUN", "--settle=SECONDS", "--log=FILE", "--watch", "--help", "--version", "VELDRIX_DRIVE_",
                                 "\n  0 ", "\n  1 ", "\n  2 ", "\n  128+N "}) {
          EXPECT_NE(result.out.find(item), std::string::npos) << item;
        }
        EXPECT_EQ(result.err, "");
        break;
      case Outcome::kVersion:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "veldrix " VELDRIX_VERSION "\n" VELDRIX_COPYRIGHT
                              "\nReleased under the " VELDRIX_LICENSE ", without any warranty.\n");
        EXPECT_EQ(result.err, "");
        break;
      case Outcome::kUsageError:
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "veldrix: unknown option \"" + c.refused + "\"" + usage);
        break;
      case Outcome::kNoFolder: {
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        std::string named;
        for (const std::string& line : lines_of(result.err)) {
          const std::string said = "veldrix: cannot run in ";
          EXPECT_TRUE(line.starts_with(said)) << line;
          const std::string folder = line.substr(said.size(), line.find(": ", said.size()) - said.size());
          named += (named.empty() ? "" : " ") + folder;
        }
        EXPECT_EQ(named, c.refused) << result.err;
        break;
      }
      case Outcome::kPosts:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(posted);
        break;
      case Outcome::kPostsVerbose:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_NE(result.err.find("SDMSG.1: message 1"), std::string::npos) << result.err;
        EXPECT_TRUE(posted);
        break;
      case Outcome::kDryRun:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.err.starts_with("veldrix: dry run")) << result.err;
        EXPECT_NE(result.err.find("SDMSG.1: message 1"), std::string::npos) << result.err;
        break;
    }
    const bool runs = c.outcome == Outcome::kPosts || c.outcome == Outcome::kPostsVerbose;
    if (!runs) {
      EXPECT_EQ(tree_snapshot(board.root().path()), before) << "nothing touched";
    }
    // Each names its own arguments.
    if (c.outcome == Outcome::kUsageError || c.outcome == Outcome::kNoFolder) continue;
    const auto [earlier, added] = first.try_emplace(c.outcome, result);
    if (!added) {
      EXPECT_EQ(result.out, earlier->second.out);
      EXPECT_EQ(result.err, earlier->second.err);
    }
  }
}

}  // namespace
}  // namespace veldrix::testing

namespace veldrix::testing {
namespace {

// Options that contradict each other (--forget-interrupted-run with any that changes
// what a run does, --watch with --dry-run): a usage error, with the record, the flag
// and the queue left as they are.
TEST(Options, ContradictingOptionsStartNoRun) {
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--dry-run", "--forget-interrupted-run"}, "veldrix: --forget-interrupted-run changes the record"},
      {{"--flagged", "--forget-interrupted-run"}, "veldrix: --forget-interrupted-run posts nothing, which --flagged"},
      {{"--watch", "--forget-interrupted-run"}, "veldrix: --forget-interrupted-run posts nothing, which --watch"},
      {{"--watch", "--dry-run"}, "veldrix: --watch posts whenever the door has finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const CrashBoard board;
    write_file(board.intent_file(), Bytes(100, 0x5A));  // left as it is, whatever it holds
    write_file(board.door() / "VELDRIX.RUN", "done\r\n");
    const ProgramResult result = board.veldrix(c.args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.err.starts_with(c.said)) << result.err;
    EXPECT_EQ(read_file(board.intent_file()), Bytes(100, 0x5A));
    EXPECT_TRUE(std::filesystem::exists(board.door() / "VELDRIX.RUN"));
    EXPECT_EQ(board.queued_files(), 3);
  }
}

}  // namespace
}  // namespace veldrix::testing

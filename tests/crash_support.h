// What the crash, durability and base-lock tests share: a tiny board whose run posts
// three queued messages into conference 5 and removes their files, the base's three
// files as bytes, runs killed at a chosen seam operation, and the checks of what a
// killed run left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {

struct BaseBytes {
  Bytes ptr, idx, dat;
  bool operator==(const BaseBytes&) const = default;
};

// A TinyBoard, by default with the delete option on, its base holding `earlier`
// (nothing when empty), and three messages queued as SDMSG.1 to SDMSG.3.
class CrashBoard : public TinyBoard {
 public:
  explicit CrashBoard(const BaseBytes& earlier = {}, bool delete_after_posting = true);

  BaseBytes base_bytes() const;
  void write_base(const BaseBytes& base) const;
  std::filesystem::path intent_file() const { return messages() / "VX05.JNL"; }
  // The intent record's state byte; nullopt when there is no record of that length.
  std::optional<std::uint8_t> intent_state() const;
  // How many SDMSG.* files the door folder holds.
  int queued_files() const;

  ProgramResult fault_runner(const std::vector<std::string>& args) const {
    return run_in_door(VELDRIX_FAULT_RUNNER, args);
  }
  ProgramResult killed_at(int operation) const {
    return fault_runner({"kill", std::to_string(operation)});
  }
  // How many seam operations an uninterrupted run makes here (it does post).
  int seam_operations() const;
};

// A base holding `messages` messages that veldrix posted, for boards to start from;
// no files for none.
BaseBytes base_with_messages(int messages);

// The first kill point K at which a run on a fresh CrashBoard over `earlier`, killed
// before its K-th seam operation, leaves `wanted` true of the board; 0 when no K up to
// the run's count does.
int first_kill_where(const BaseBytes& earlier, const std::function<bool(const CrashBoard&)>& wanted);

// ---- Runs killed and what the next run makes of them ------------------------------

// The exit status of a run killed at a kill point.
constexpr int kKilled = 128 + 9;

// What the kill points found, for the summary.
struct Tally {
  int points = 0;
  int failed = 0;
  std::map<std::string, int> records;  // the intent record's state right after each kill

  std::string summary() const;
  // The summary on standard output and in the test's properties, under `name`.
  void report(const std::string& name) const;
};

// A run on `board` was just killed: checks what it left and what the next run makes of it.
void check_after_kill(const CrashBoard& board, const BaseBytes& uninterrupted, Tally& tally);

// The base an uninterrupted run leaves on a board like the ones that are killed: the
// earlier messages and the three queued ones, sound.
BaseBytes uninterrupted_run(const BaseBytes& earlier);

// The bases the killed runs start from.
struct BaseCase {
  const char* name;
  int earlier_messages;
};
inline constexpr BaseCase kBaseCases[] = {{"EmptyBase", 0}, {"BaseWithTwoMessages", 2}};
void PrintTo(const BaseCase& c, std::ostream* out);

// A failing kill point fails the same way at the next ones; a few tell enough.
constexpr int kMostFailedPoints = 5;

}  // namespace veldrix::testing

// What one run did and said, for its line in the log and in a watch. The run owns one
// and hands it to each step that says a line or ends the run: the first failure said is
// kept for that line, and the messages posted are counted, part by part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "msgbase/plan.h"
#include "msgbase/transaction.h"

namespace veldrix::run {

class RunAccount {
 public:
  // `folder_prefix`: "<door folder>: " before each line, in a watch; else empty.
  // `retry_note` ends the first line that says why the run failed, in a watch.
  explicit RunAccount(std::string folder_prefix = {}, std::string retry_note = {})
      : folder_prefix_(std::move(folder_prefix)), retry_note_(std::move(retry_note)) {}

  // "veldrix: <line>" on stderr, a control character from a file shown as `?`.
  void say(const std::string& line) const;

  // Keeps `line` as the reason the run failed, unless one is kept already; `said`:
  // it is on stderr already.
  void note_failure(const std::string& line, bool said = true);

  // Says `line`, keeps it, and gives the exit status of a run that failed.
  int failed(const std::string& line);
  // The exit status of a run that a stop signal ended, kept as its reason.
  int stopped();
  // A refusal of the configuration, "veldrix: ...\n" as config/preflight.h words it,
  // said and kept: the exit status of a run that did not start.
  int refused(const std::string& refusal);
  // Says the outcome's lines: its exit status, when it ends the run.
  std::optional<int> ending(const msgbase::StepOutcome& outcome);

  // A part of the queue posted into `conference`, with the numbers the plan gave it.
  void count_posts(const msgbase::RunPlan& plan, int conference);
  // In a flagged run: it went on past the look for the flag.
  void note_flag_found() { flag_found_ = true; }

  bool flag_found() const { return flag_found_; }
  bool has_failure() const { return !failure_.empty(); }
  bool failure_said() const { return failure_said_; }
  // Whether the run has something for the log: a post or a failure.
  bool has_news() const { return posted_ > 0 || !failure_.empty(); }

  // "posted 3 messages, numbers 12 to 14, into conference 5", or why nothing was.
  std::string what_was_posted() const;

 private:
  // Says `line`, the first failure's with the retry note.
  void say_failure(const std::string& line);

  std::string folder_prefix_;
  std::string retry_note_;
  bool flag_found_ = false;
  std::string failure_;        // the first line that said why the run failed
  bool failure_said_ = false;  // that line is on stderr already
  std::size_t posted_ = 0;
  std::uint32_t first_number_ = 0;
  std::uint32_t last_number_ = 0;
  int conference_ = 0;
};

}  // namespace veldrix::run

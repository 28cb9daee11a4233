#include "run/run_account.h"

#include <cstdio>
#include <string_view>

#include "common/formatted.h"
#include "common/posting.h"
#include "dosfs/signals.h"

namespace veldrix::run {

void RunAccount::say(const std::string& line) const {
  std::fprintf(stderr, "veldrix: %s\n", on_one_line(folder_prefix_ + line).c_str());
}

void RunAccount::note_failure(const std::string& line, bool said) {
  if (!failure_.empty()) return;
  failure_ = line;
  failure_said_ = said;
}

void RunAccount::say_failure(const std::string& line) {
  const bool first = failure_.empty();
  note_failure(line);
  say(first ? line + retry_note_ : line);
}

int RunAccount::failed(const std::string& line) {
  say_failure(line);
  return kExitPostFailed;
}

int RunAccount::stopped() {
  note_failure(formatted("stopped by signal %d", dosfs::stop_signal()), /*said=*/false);
  return kExitSignalled + dosfs::stop_signal();
}

int RunAccount::refused(const std::string& refusal) {
  constexpr std::string_view kProgram = "veldrix: ";
  std::string line = refusal.substr(refusal.starts_with(kProgram) ? kProgram.size() : 0);
  while (line.ends_with('\n')) line.pop_back();
  say_failure(line);
  return kExitConfiguration;
}

std::optional<int> RunAccount::ending(const msgbase::StepOutcome& outcome) {
  const bool failed = outcome.kind == msgbase::StepOutcome::Kind::failed;
  for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
    if (failed && i == 0) {
      say_failure(outcome.lines[i]);
    } else {
      say(outcome.lines[i]);
    }
  }
  if (failed) return kExitPostFailed;
  if (outcome.kind == msgbase::StepOutcome::Kind::stopped) return stopped();
  return std::nullopt;
}

void RunAccount::count_posts(const msgbase::RunPlan& plan, int conference) {
  conference_ = conference;
  if (plan.messages().empty()) return;
  if (posted_ == 0) first_number_ = plan.messages().front().number;
  posted_ += plan.messages().size();
  last_number_ = plan.messages().back().number;
}

std::string RunAccount::what_was_posted() const {
  if (posted_ == 0) return failure_.empty() ? "nothing to post" : failure_;
  const std::string numbers =
      posted_ == 1 ? formatted(" message, number %u", static_cast<unsigned>(first_number_))
                   : formatted(" messages, numbers %u to %u", static_cast<unsigned>(first_number_),
                               static_cast<unsigned>(last_number_));
  return formatted("posted %zu%s, into conference %d%s%s", posted_, numbers.c_str(), conference_,
                   failure_.empty() ? "" : "; ", failure_.c_str());
}

}  // namespace veldrix::run

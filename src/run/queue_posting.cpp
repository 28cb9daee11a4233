#include "run/queue_posting.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "common/posting.h"
#include "dosfs/files.h"
#include "run/queue_part.h"
#include "run/queue_rules.h"
#include "run/run_report.h"

namespace veldrix::run {
namespace {

// Says which queue files wait behind the missing one, if any do.
// Under --verbose, a queue with nothing in it at all says so.
void report_waiting(const Posting& run, const Queue& queue) {
  const std::vector<int> waiting = waiting_files(run.resolver, run.door, queue.missing);
  if (!waiting.empty()) {
    run.account.say(describe_waiting(queue.missing, waiting));
  } else if (run.options.verbose && queue.missing == 1 && queue.files.empty() &&
             queue.unfinished.empty()) {
    run.account.say("no SDMSG.1 here: nothing to post");
  }
}

// What the run left in the queue: in a flagged run, under --verbose, the files newer
// than its flag; else those a gap keeps back, which a flagged run has none of.
void report_after_posts(const Posting& run, const Queue& queue) {
  const DoorFlag* const flag = run.flag;
  const bool verbose = run.options.verbose || run.options.dry_run;
  if (verbose && !queue.writers_unknown.empty()) {
    run.account.say(formatted("%s; only --settle keeps a file still being written from being posted",
                         queue.writers_unknown.c_str()));
  }
  if (verbose) {
    const char* what_follows = flag ? ": it waits for a later run"
                                    : ": the whole queue waits for a later run";
    for (const std::string& file : queue.unfinished) {
      run.account.say(formatted("%s%s", file.c_str(), what_follows));
    }
  }
  if (!flag) {
    report_waiting(run, queue);
    return;
  }
  if (!verbose) return;
  for (const std::string& name : queue.newer) {
    run.account.say(formatted("%s is newer than %s: it waits for a later flag", name.c_str(),
                              flag->name.c_str()));
  }
}

// The end of a flagged run that posted what it found: the flag it noted goes, so that
// the next run waits for the door to write a new one.
int finish_flag(const Posting& run, const DoorFlag& flag) {
  if (const int error = remove_flag_if_unchanged(run.door, flag)) {
    return run.account.failed(formatted("cannot remove %s: %s", run.door.path_of(flag.name).c_str(),
                                        dosfs::error_text(error).c_str()));
  }
  return kExitDone;
}

// One part of the queue, from `start`, as one transaction: recovers what an interrupted
// run left, reads the part, and posts it. An exit status when the run ends with it;
// `queue` says what it read.
std::optional<int> post_part(const Posting& run, const QueueStart& start, Queue& queue) {
  const std::unique_ptr<BaseSteps> steps =
      open_base_steps(run.base, run.settings.conference, run.door);
  if (const std::optional<int> status = run.account.ending(steps->begin(run.options.dry_run))) {
    return *status;
  }
  msgbase::RunPlan plan(start.planned.value_or(steps->sizes()));
  if (const std::optional<int> status = read_queue(run, *steps, start, plan, queue)) return *status;
  // Posting and removing the files before an unfinished one would leave it behind a
  // gap that this run made, for no later run to find: the whole queue waits.
  if (run.flag == nullptr && !queue.unfinished.empty()) return kExitDone;
  // Before anything is written, also VELDRIX.NXT; a dry run ends as the real run would.
  if (!plan.empty()) {
    const std::string refusal = steps->shape_refusal();
    if (!refusal.empty()) return run.account.failed(refusal);
  }
  if (run.options.dry_run) {
    print_posts(run.account, queue, plan);
    queue.planned_after = plan.after();
    return std::nullopt;
  }
  const bool removing = run.settings.delete_after_reading;
  // Written before the part is posted, so that a run interrupted after its removals
  // goes on behind them.
  if (queue.part_full && removing && !queue.files.empty()) {
    if (const dosfs::Error error = write_queue_part(run.door, queue.files.back().file_number)) {
      return run.account.failed(formatted("cannot write %s: %s",
                                          run.door.path_of(kQueuePartFileName).c_str(),
                                          dosfs::error_text(error).c_str()));
    }
  }
  const std::vector<msgbase::QueuedFile> to_remove =
      removing ? queue.files : std::vector<msgbase::QueuedFile>{};
  const msgbase::StepOutcome committed = steps->commit(plan, to_remove, queue.what());
  if (committed.kind == msgbase::StepOutcome::Kind::done) {
    run.account.count_posts(plan, run.settings.conference);
    if (run.options.verbose) print_posts(run.account, queue, plan);
  }
  if (const std::optional<int> status = run.account.ending(committed)) return *status;
  queue.removal_failed = steps->removal_failed();
  return std::nullopt;
}

}  // namespace

QueueStart queue_start(const RunAccount& account) {
  int last = 0;
  const dosfs::Error error = read_queue_part(last);
  if (!error) return {1, last, true, std::nullopt};
  if (error != ENOENT) {
    account.say(formatted("ignored %s, which holds no part of the queue as veldrix writes it: %s",
                          kQueuePartFileName, dosfs::error_text(error).c_str()));
  }
  return {};
}

int post_in_parts(const Posting& run, QueueStart start) {
  for (;;) {
    Queue queue;
    const std::optional<int> ended = post_part(run, start, queue);
    if (ended && *ended != kExitDone) return *ended;
    if (!ended && queue.part_full && !queue.files.empty() && !queue.removal_failed) {
      const bool recorded = start.part_recorded ||
                            (run.settings.delete_after_reading && !run.options.dry_run);
      start = {queue.files.back().file_number + 1, 0, recorded, queue.planned_after};
      continue;
    }
    report_after_posts(run, queue);
    if (ended) return *ended;  // the queue waits for a file still being written
    if (queue.removal_failed) return kExitPostFailed;
    if (run.options.dry_run) return kExitDone;
    // The queue ran to its end: the next run starts at SDMSG.1 again.
    if (start.part_recorded) {
      if (const int error = remove_queue_part(run.door)) {
        return run.account.failed(formatted("cannot remove %s: %s",
                                            run.door.path_of(kQueuePartFileName).c_str(),
                                            dosfs::error_text(error).c_str()));
      }
    }
    // A file written before the flag that was still open, or had not rested, belongs to
    // the flag's door session: the flag stays for the next run to post it.
    return run.flag && queue.unfinished.empty() ? finish_flag(run, *run.flag) : kExitDone;
  }
}

}  // namespace veldrix::run

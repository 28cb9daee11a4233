#include "run/base_step.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/signals.h"
#include "msgbase/location.h"
#include "msgbase/transaction.h"
#include "run/base_request.h"
#include "run/posting.h"

namespace {

using namespace veldrix;

// A plan of the most messages a part holds, with its files.
constexpr std::uint64_t kLongestRequest = 60 * 1024;

msgbase::StepOutcome failed_step(std::string line) {
  return {msgbase::StepOutcome::Kind::failed, {std::move(line)}};
}

// The base of the conference that the door folder's settings name, as VELDRIX.EXE found it.
std::optional<msgbase::MessageBase> find_base(RunSettings& settings, std::string& problem) {
  dosfs::PathResolver resolver(/*warnings=*/nullptr);
  if (const int error = config::read_settings_file(resolver, settings)) {
    problem = std::string("cannot read ") + config::kSettingsFileName + ": " + dosfs::error_text(error);
    return std::nullopt;
  }
  if (const std::optional<std::string> failure = run::read_host_files(resolver, settings)) {
    problem = *failure;
    return std::nullopt;
  }
  return msgbase::locate_message_base(resolver, settings);
}

// The recovery's lines, then the commit's.
msgbase::StepOutcome commit_request(msgbase::BaseTransaction& transaction, run::StepReply& reply) {
  std::vector<std::uint8_t> bytes;
  dosfs::RecordFile file;
  int error = file.open_existing(run::kStepRequestFileName, /*for_writing=*/false);
  if (error == 0) error = file.read_all(kLongestRequest, bytes);
  run::CommitRequest request;
  if (error != 0 || !run::decode_commit_request(bytes, request)) {
    return failed_step(std::string("cannot read ") + run::kStepRequestFileName + ": " +
                       (error != 0 ? dosfs::error_text(error) : "not a plan"));
  }
  bytes = {};
  msgbase::StepOutcome began = transaction.begin(/*dry_run=*/false);
  if (began.kind != msgbase::StepOutcome::Kind::done) return began;
  msgbase::RunPlan plan = msgbase::RunPlan::restored(std::move(request.plan));
  msgbase::StepOutcome committed = transaction.commit(plan, request.posted, request.what);
  reply.sizes = plan.before();
  reply.removal_failed = transaction.removal_failed();
  began.kind = committed.kind;
  for (std::string& line : committed.lines) began.lines.push_back(std::move(line));
  return began;
}

int write_reply(const run::StepReply& reply) {
  const std::vector<std::uint8_t> bytes = run::encode_step_reply(reply);
  dosfs::RecordFile file;
  bool created = false;
  if (const int error = file.open_or_create(run::kStepReplyFileName, 0644, created)) return error;
  if (const int error = file.write_at(0, bytes)) return error;
  return file.cut_back(bytes.size());
}

}  // namespace

namespace veldrix::run {

int run_base_step(int argc, char** argv) {
  const char step = argc >= 2 ? argv[1][0] : '\0';
  const bool dry_run = argc >= 3 && std::strcmp(argv[2], "D") == 0;
  if (argc < 2 || argv[1][1] != '\0' || std::strchr("BCF", step) == nullptr) {
    std::fputs("VXBASE.EXE is started by VELDRIX.EXE, not by hand\r\n", stderr);
    return 2;
  }
  dosfs::install_stop_signals();
  run::StepReply reply;
  RunSettings settings;
  std::string problem;
  dosfs::HeldFolder door;
  const std::optional<msgbase::MessageBase> base = find_base(settings, problem);
  if (!base) {
    reply.outcome = failed_step(problem);
  } else if (const int error = door.open_current()) {
    reply.outcome = failed_step("cannot open the current folder: " + dosfs::error_text(error));
  } else {
    msgbase::BaseTransaction transaction(*base, settings.conference, door);
    if (step == 'F') {
      reply.outcome = transaction.forget_interrupted_run();
    } else if (step == 'C') {
      reply.outcome = commit_request(transaction, reply);
    } else {
      reply.outcome = transaction.begin(dry_run);
      reply.sizes = transaction.sizes();
      reply.posted_earlier = transaction.posted_earlier_files();
    }
  }
  reply.stop_signal = dosfs::stop_signal();
  if (const int error = write_reply(reply)) {
    std::fprintf(stderr, "veldrix: cannot write %s: %s\r\n", run::kStepReplyFileName,
                 dosfs::error_text(error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace veldrix::run

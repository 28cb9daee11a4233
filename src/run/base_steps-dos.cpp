// The steps on the base in VXBASE.EXE, beside VELDRIX.EXE: started for each step in the
// door folder, the step handed over in VXBASE.IN and its outcome read back from
// VXBASE.OUT (msgbase/base_request.h). DOS runs one program at a time: VELDRIX.EXE
// waits while VXBASE.EXE takes the step.
#include "run/base_steps.h"

#include <cerrno>
#include <vector>

#include "common/formatted.h"
#include "dosfs/child_program.h"
#include "dosfs/signals.h"
#include "msgbase/base_request.h"

namespace veldrix::run {
namespace {

using msgbase::decode_step_reply;
using msgbase::encode_step_request;
using msgbase::kStepReplyFileName;
using msgbase::kStepRequestFileName;
using msgbase::read_step_file;
using msgbase::Step;
using msgbase::StepReply;
using msgbase::write_step_file;

constexpr const char* kStepProgramName = "VXBASE.EXE";
// A reply lists the lines a step said; a plan's request is bounded by the plan.
constexpr std::uint64_t kLongestReply = 64 * 1024;

// The line moved in: a list of lines to start the vector from would copy it.
msgbase::StepOutcome failed_step(std::string line) {
  msgbase::StepOutcome outcome{msgbase::StepOutcome::Kind::failed, {}};
  outcome.lines.push_back(std::move(line));
  return outcome;
}

// The line of a step whose reply could not be had: missing or unreadable as it was
// written, else why it could not be read.
std::string no_outcome(const std::string& program, int status, const std::string& reply_file,
                       dosfs::Error read_error) {
  std::string line = formatted("%s ended with status %d and left no outcome in %s", program.c_str(),
                               status, reply_file.c_str());
  if (read_error && read_error != ENOENT) line += ": " + dosfs::error_text(read_error);
  return line;
}

class ChildProgramSteps : public BaseSteps {
 public:
  ChildProgramSteps(const msgbase::MessageBase& base, std::int16_t conference,
                    const dosfs::HeldFolder& door)
      : base_(base), conference_(conference), door_(door) {}

  msgbase::StepOutcome begin(bool dry_run) override {
    StepReply reply;
    if (!take_step(encode_step_request(Step::begin, dry_run, conference_, base_), reply)) {
      return std::move(reply.outcome);
    }
    sizes_ = reply.sizes;
    shape_refusal_ = std::move(reply.shape_refusal);
    posted_earlier_ = std::move(reply.posted_earlier);
    removal_failed_ = reply.removal_failed;
    return std::move(reply.outcome);
  }

  msgbase::StepOutcome forget_interrupted_run() override {
    StepReply reply;
    take_step(encode_step_request(Step::forget, false, conference_, base_), reply);
    return std::move(reply.outcome);
  }

  const msgbase::BaseSizes& sizes() const override { return sizes_; }
  std::string shape_refusal() const override { return shape_refusal_; }

  bool posted_earlier(const dosfs::FileIdentity& identity) const override {
    for (const dosfs::FileIdentity& file : posted_earlier_) {
      if (file == identity) return true;
    }
    return false;
  }

  msgbase::StepOutcome commit(msgbase::RunPlan& plan, const std::vector<msgbase::QueuedFile>& posted,
                              const std::string& what) override {
    if (plan.empty()) return {};
    StepReply reply;
    if (!take_step(encode_step_request(Step::commit, false, conference_, base_, &plan, posted, what),
                   reply)) {
      return std::move(reply.outcome);
    }
    // Posted behind what the board posted meanwhile: the numbers as the base has them.
    if (reply.sizes != plan.before()) plan.rebase(reply.sizes);
    removal_failed_ = removal_failed_ || reply.removal_failed;
    return std::move(reply.outcome);
  }

  bool removal_failed() const override { return removal_failed_; }

 private:
  // Hands VXBASE.EXE the step in `request`, runs it and reads what it replied; false,
  // with the failure in `reply`, when it could not be started or left no reply.
  bool take_step(const std::vector<std::uint8_t>& request, StepReply& reply) const {
    // Made strings once, for the calls below that take them so.
    const std::string request_file = kStepRequestFileName;
    const std::string reply_file = kStepReplyFileName;
    door_.remove(reply_file);
    if (const dosfs::Error error = write_step_file(request_file, request)) {
      reply.outcome = failed_step(formatted("cannot write %s: %s", door_.path_of(request_file).c_str(),
                                            dosfs::error_text(error).c_str()));
      return false;
    }
    const std::string program = dosfs::own_program_folder() + kStepProgramName;
    int status = 0;
    // Its one argument names the request.
    const int error = dosfs::run_child_program(program, request_file, status);
    door_.remove(request_file);
    if (error != 0) {
      reply.outcome = failed_step(
          formatted("cannot start %s: %s", program.c_str(), dosfs::error_text(error).c_str()));
      return false;
    }
    std::vector<std::uint8_t> bytes;
    const dosfs::Error read_error = read_step_file(reply_file, kLongestReply, bytes);
    door_.remove(reply_file);
    if (read_error || !decode_step_reply(bytes, reply)) {
      reply = {};
      reply.outcome = failed_step(no_outcome(program, status, door_.path_of(reply_file), read_error));
      return false;
    }
    if (reply.outcome.kind == msgbase::StepOutcome::Kind::stopped) {
      dosfs::note_stop_signal(reply.stop_signal);
    }
    return true;
  }

  const msgbase::MessageBase& base_;
  std::int16_t conference_;
  const dosfs::HeldFolder& door_;
  msgbase::BaseSizes sizes_;
  std::string shape_refusal_;
  std::vector<dosfs::FileIdentity> posted_earlier_;
  bool removal_failed_ = false;
};

}  // namespace

std::unique_ptr<BaseSteps> open_base_steps(const msgbase::MessageBase& base,
                                           std::int16_t conference, const dosfs::HeldFolder& door) {
  return std::make_unique<ChildProgramSteps>(base, conference, door);
}

}  // namespace veldrix::run

#include "run/base_step.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "dosfs/signals.h"
#include "msgbase/base_request.h"
#include "msgbase/base_shape.h"
#include "msgbase/transaction.h"

namespace veldrix::run {
namespace {

using msgbase::decode_step_request;
using msgbase::encode_step_reply;
using msgbase::kStepReplyFileName;
using msgbase::kStepRequestFileName;
using msgbase::read_step_file;
using msgbase::Step;
using msgbase::StepReply;
using msgbase::StepRequest;
using msgbase::write_step_file;

// A plan of the most messages a part holds, with its files.
constexpr std::uint64_t kLongestRequest = 60 * 1024;

// The line moved in: a list of lines to start the vector from would copy it.
msgbase::StepOutcome failed_step(std::string line) {
  msgbase::StepOutcome outcome{msgbase::StepOutcome::Kind::failed, {}};
  outcome.lines.push_back(std::move(line));
  return outcome;
}

dosfs::Error read_request(StepRequest& request) {
  std::vector<std::uint8_t> bytes;
  dosfs::Error error = read_step_file(kStepRequestFileName, kLongestRequest, bytes);
  if (!error && !decode_step_request(bytes, request)) error = EINVAL;
  return error;
}

// The recovery's lines, then the commit's.
msgbase::StepOutcome commit(msgbase::BaseTransaction& transaction, StepRequest& request,
                            StepReply& reply) {
  msgbase::StepOutcome began = transaction.begin(/*dry_run=*/false);
  if (began.kind != msgbase::StepOutcome::Kind::done) return began;
  // The driver refused a mismatched base at the begin step; the board may have left one
  // since.
  if (const msgbase::ShapeFault fault = msgbase::base_shape_fault(transaction.sizes())) {
    began.kind = msgbase::StepOutcome::Kind::failed;
    began.lines.push_back(msgbase::shape_refusal(fault, request.base, request.conference));
    return began;
  }
  msgbase::RunPlan plan = msgbase::RunPlan::restored(std::move(request.plan));
  msgbase::StepOutcome committed = transaction.commit(plan, request.posted, request.what);
  reply.sizes = plan.before();
  reply.removal_failed = transaction.removal_failed();
  began.kind = committed.kind;
  for (std::string& line : committed.lines) began.lines.push_back(std::move(line));
  return began;
}

void take_step(StepRequest& request, StepReply& reply) {
  dosfs::HeldFolder door;
  if (const int error = door.open_current()) {
    reply.outcome =
        failed_step(formatted("cannot open the current folder: %s", dosfs::error_text(error).c_str()));
    return;
  }
  msgbase::BaseTransaction transaction(request.base, request.conference, door);
  if (request.step == Step::forget) {
    reply.outcome = transaction.forget_interrupted_run();
  } else if (request.step == Step::commit) {
    reply.outcome = commit(transaction, request, reply);
  } else {
    reply.outcome = transaction.begin(request.dry_run);
    reply.sizes = transaction.sizes();
    // Judged here, where the code that words it is linked already.
    if (const msgbase::ShapeFault fault = msgbase::base_shape_fault(reply.sizes)) {
      reply.shape_refusal = msgbase::shape_refusal(fault, request.base, request.conference);
    }
    reply.posted_earlier = transaction.posted_earlier_files();
    reply.removal_failed = transaction.removal_failed();  // an earlier run's leftovers
  }
}

}  // namespace

int run_base_step(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kStepRequestFileName) != 0) {
    std::fputs("VXBASE.EXE is started by VELDRIX.EXE, not by hand\r\n", stderr);
    return 2;
  }
  dosfs::install_stop_signals();
  StepReply reply;
  StepRequest request;
  if (const dosfs::Error error = read_request(request)) {
    reply.outcome = failed_step(formatted("cannot read %s: %s", kStepRequestFileName,
                                          dosfs::error_text(error).c_str()));
  } else {
    take_step(request, reply);
  }
  reply.stop_signal = dosfs::stop_signal();
  if (const dosfs::Error error = write_step_file(kStepReplyFileName, encode_step_reply(reply))) {
    std::fprintf(stderr, "veldrix: cannot write %s: %s\r\n", kStepReplyFileName,
                 dosfs::error_text(error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace veldrix::run

// The steps on the base in this process.
#include "run/base_steps.h"

#include "msgbase/base_shape.h"

namespace veldrix::run {
namespace {

class InProcessSteps : public BaseSteps {
 public:
  InProcessSteps(const msgbase::MessageBase& base, std::int16_t conference,
                 const dosfs::HeldFolder& door)
      : base_(base), conference_(conference), transaction_(base, conference, door) {}

  msgbase::StepOutcome begin(bool dry_run) override { return transaction_.begin(dry_run); }
  msgbase::StepOutcome forget_interrupted_run() override {
    return transaction_.forget_interrupted_run();
  }
  const msgbase::BaseSizes& sizes() const override { return transaction_.sizes(); }
  std::string shape_refusal() const override {
    const msgbase::ShapeFault fault = msgbase::base_shape_fault(transaction_.sizes());
    return fault ? msgbase::shape_refusal(fault, base_, conference_) : std::string();
  }
  bool posted_earlier(const dosfs::FileIdentity& identity) const override {
    return transaction_.posted_earlier(identity);
  }
  msgbase::StepOutcome commit(msgbase::RunPlan& plan, const std::vector<msgbase::QueuedFile>& posted,
                              const std::string& what) override {
    return transaction_.commit(plan, posted, what);
  }
  bool removal_failed() const override { return transaction_.removal_failed(); }

 private:
  const msgbase::MessageBase& base_;
  std::int16_t conference_;
  msgbase::BaseTransaction transaction_;
};

}  // namespace

std::unique_ptr<BaseSteps> open_base_steps(const msgbase::MessageBase& base,
                                           std::int16_t conference, const dosfs::HeldFolder& door) {
  return std::make_unique<InProcessSteps>(base, conference, door);
}

}  // namespace veldrix::run

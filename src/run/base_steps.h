// The run's steps on the message base, as the driver takes them. Where the whole core
// fits one program they are a BaseTransaction of this process (base_steps.cpp). The DOS
// program's code does not fit its one 64 KB segment: there each step is taken by
// VXBASE.EXE, a program of its own built from the same code, started for it
// (base_steps-dos.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/files.h"
#include "dosfs/folder.h"
#include "msgbase/location.h"
#include "msgbase/plan.h"
#include "msgbase/transaction.h"

namespace veldrix::run {

// What msgbase::BaseTransaction says of each step.
class BaseSteps {
 public:
  virtual ~BaseSteps() = default;
  virtual msgbase::StepOutcome begin(bool dry_run) = 0;
  virtual msgbase::StepOutcome forget_interrupted_run() = 0;
  virtual const msgbase::BaseSizes& sizes() const = 0;
  // After begin(): the line refusing to append to a base of those sizes
  // (msgbase/base_shape.h), empty when they are sound.
  virtual std::string shape_refusal() const = 0;
  virtual bool posted_earlier(const dosfs::FileIdentity& identity) const = 0;
  virtual msgbase::StepOutcome commit(msgbase::RunPlan& plan,
                                      const std::vector<msgbase::QueuedFile>& posted,
                                      const std::string& what) = 0;
  virtual bool removal_failed() const = 0;
};

std::unique_ptr<BaseSteps> open_base_steps(const msgbase::MessageBase& base,
                                           std::int16_t conference, const dosfs::HeldFolder& door);

}  // namespace veldrix::run

#pragma once
// A chip alone as the debugger's Target: no line, no pins, served between
// instructions as zqsim's run loop serves it (the SCI's events, the bootstrap
// ROM, the interrupts). For the core's tests and benchmarks.
#include <memory>

#include "chip/chip.h"
#include "debugger/target.h"

namespace zqdbg {

class ChipTarget : public Target {
 public:
  explicit ChipTarget(std::unique_ptr<zqsim::Chip> chip) : chip_(std::move(chip)) {}
  zqsim::Chip& Simulated() override { return *chip_; }
  void Begin() override {}
  RunEnd RunPart(uint64_t steps) override;
  uint64_t Steps() const override { return steps_; }
  void WentBack(uint64_t count) override { steps_ = steps_ >= count ? steps_ - count : 0; }

 private:
  std::unique_ptr<zqsim::Chip> chip_;
  uint64_t steps_ = 0;
};

}  // namespace zqdbg

/*
 * Serves the SCI, bootstrap and interrupts before each batch of instructions, until the probe
 * stops the chip, it halts or the steps are used up; characters sent are taken and dropped.
 */
#include "debugger/chip_target.h"

#include "chip/bootstrap.h"
#include "chip/cpu.h"
#include "chip/interrupts.h"
#include "chip/probe.h"
#include "chip/sci.h"

namespace zqdbg {

RunEnd ChipTarget::RunPart(uint64_t steps) {
  zqsim::Chip& c = *chip_;
  for (uint64_t done = 0;;) {
    zqsim::AdvanceSci(c);
    zqsim::ServeBootstrap(c);
    zqsim::AdvanceSci(c);
    zqsim::UpdateInterrupts(c);
    uint8_t sent[64];
    while (zqsim::TakeSentCharacters(c, sent, sizeof sent) > 0) {
    }
    // Tested before the step limit, so that a stop on the last allowed instruction is still
    // reported as Stopped.
    if (c.probe != nullptr && c.probe->stopped) return RunEnd::Stopped;
    if (c.halt != zqsim::Halt::None) return RunEnd::Halted;
    if (done >= steps) return RunEnd::StepLimit;
    const uint64_t n = zqsim::RunInstructions(c, UINT64_MAX, steps - done);
    done += n;
    steps_ += n;
  }
}

}  // namespace zqdbg

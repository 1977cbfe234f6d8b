#pragma once
// What the simulator's fuzz targets share: an application's run in expanded
// mode with a line that drops what the chip sends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "chip/application.h"
#include "simulator/simulator.h"

namespace zqfuzz {

class DiscardLine : public zqsim::Line {
 public:
  uint32_t Speed() override { return 9600; }
  size_t Receive(uint8_t*, size_t) override { return 0; }
  void Send(uint8_t) override {}
  bool FarEndOpen() override { return false; }
  zqsim::WaitResult Wait(int) override { return zqsim::WaitResult::NoLine; }
};

/// Runs `sim`'s chip, already started, as an application for at most
/// `steps` instructions and `cycles` of simulated time, the waveform on when
/// `vcd`; the report must come out.
inline int RunApplication(zqsim::Simulation& sim, uint64_t steps, uint64_t cycles, bool vcd) {
  DiscardLine line;
  sim.line = &line;
  sim.application = true;
  sim.stepLimit = steps;
  sim.timeLimit = cycles;
  zqsim::VcdWriter writer;
  std::string error;
  if (vcd) {
    sim.chip.pinLog.enabled = true;
    if (writer.Open("/dev/null", sim.chip, error)) sim.vcd = &writer;
  }
  const zqsim::RunEnd end = zqsim::Run(sim);
  if (sim.vcd) writer.Finish(sim.chip.cycles);
  if (zqsim::EndReport(sim, end, "fuzz").empty()) __builtin_trap();
  return 0;
}

}  // namespace zqfuzz

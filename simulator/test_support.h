#pragma once
// Shared set-up of zqsim's tests: the chip's, and a whole run of an
// application through the run loop.
#include <cstdio>
#include <memory>
#include <string>

#include "chip/test_support.h"
#include "simulator/simulator.h"

namespace zqsim::testing {

/// A whole run of an application's chip: `chip` with the pins file text
/// `pins` and the input `input`, for `cycles` of simulated time (or until it
/// halts); what the chip sends is dropped.
struct ApplicationRun {
  std::unique_ptr<Simulation> sim = std::make_unique<Simulation>();
  Stimulus stimulus;
  RunEnd end = RunEnd::Halted;
};
inline std::unique_ptr<ApplicationRun> RunApplication(const Chip& chip, uint64_t cycles, const std::string& pins = "",
                                                      const std::string& input = "") {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  static NoLine line(devNull);
  auto run = std::make_unique<ApplicationRun>();
  Simulation& sim = *run->sim;
  sim.chip = chip;
  sim.application = true;
  sim.line = &line;
  sim.timeLimit = cycles;
  std::string error;
  EXPECT_TRUE(ParsePins(pins, run->stimulus.pins, error)) << error;
  run->stimulus.input.assign(input.begin(), input.end());
  sim.stimulus = &run->stimulus;
  run->end = Run(sim);
  return run;
}

}  // namespace zqsim::testing

#pragma once
// Shared set-up of the simulator's tests: a chip with hand-assembled bytes
// in RAM, started as the bootstrap ROM leaves it.
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "simulator/bootstrap.h"
#include "simulator/chip.h"
#include "simulator/cpu.h"

namespace zqsim::testing {

/// A reset chip (heap-allocated: it is large) running `code` from $0000.
inline std::unique_ptr<Chip> ChipWith(std::initializer_list<uint8_t> code) {
  auto chip = std::make_unique<Chip>();
  ResetChip(*chip);
  uint16_t at = 0;
  for (uint8_t byte : code) chip->ram[at++] = byte;
  StartProgram(*chip, 0x0000);
  return chip;
}

/// Runs until the CPU halts or `maxSteps` instructions have run.
inline void RunUntilHalt(Chip& chip, uint64_t maxSteps = 1'000'000) {
  for (uint64_t i = 0; i < maxSteps && chip.halt == Halt::None; ++i) Step(chip);
}

}  // namespace zqsim::testing

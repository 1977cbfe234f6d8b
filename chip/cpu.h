#pragma once
// The ZQ4729 CPU: registers, flags and every instruction form of the data
// sheet, dispatched through one 256-entry grid per opcode page.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// Executes the instruction at PC and charges its cycles, then carries out
/// the timer events it reached. An illegal opcode (outside an application),
/// TEST, STOP with S clear or a fetch from no memory set chip.halt; WAI
/// starts the wait that ServeBeforeStep serves.
void Step(Chip& chip);

/// Before the next instruction: takes a pending interrupt, or lets time pass
/// in WAI up to `limit`; true when it did either (no instruction is due now).
bool ServeBeforeStep(Chip& chip, uint64_t limit);

/// Runs instructions until `untilCycle` or the SCI's next event is reached,
/// `maxSteps` have run, or the chip asks to stop (a halt, a wait loop);
/// returns how many ran.
uint64_t RunInstructions(Chip& chip, uint64_t untilCycle, uint64_t maxSteps);

/// What a halt means, for the report ("illegal opcode", ...).
const char* HaltText(Halt halt);

}  // namespace zqsim

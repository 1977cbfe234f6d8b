#pragma once
// The timer: TCNT behind its prescaler, the overflow, five output compares
// with their pin actions on port A (OC1 through OC1M and OC1D), three input
// captures, forced compares and the real-time interrupt. Nothing is done per
// instruction: the cycle of the next event is known, and the CPU loop calls
// AdvanceTimer when it has come.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// The timer as after reset, counting from the current cycle.
void ResetTimer(Chip& chip);

/// TCNT at `cycle`.
uint16_t Tcnt(const Chip& chip, uint64_t cycle);

/// True for the offsets from CFORC to PACTL.
bool IsTimerRegister(uint8_t offset);
uint8_t ReadTimer(const Chip& chip, uint8_t offset);
void WriteTimer(Chip& chip, uint8_t offset, uint8_t value);

/// Carries out every timer and COP event up to the current cycle, each at its
/// own cycle, and sets chip.timerEvent to the next one.
void AdvanceTimer(Chip& chip);

/// Recomputes chip.timerEvent (after the COP's deadline moved).
void ScheduleTimer(Chip& chip);

/// The counter, its events and the COP go on `delta` cycles later (the
/// clocks stood in STOP).
void ShiftTimer(Chip& chip, uint64_t delta);

/// Input capture `channel` (0 = IC1 on PA2 ... 2 = IC3 on PA0) latches TCNT at `cycle`.
void CaptureInput(Chip& chip, int channel, uint64_t cycle);

/// True while the registers written once after reset (TMSK2's prescale,
/// OPTION's COP rate and IRQE) still take a write: the first 64 cycles, or
/// always in the special (bootstrap) mode.
bool ProtectedWindowOpen(const Chip& chip, bool alreadyWritten);

}  // namespace zqsim

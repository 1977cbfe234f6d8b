#pragma once
// The pulse accumulator on PAI (PA7): PACNT counts PAI's edges (PAMOD 0) or
// E/64 clocks while PAI is at its enabling level (PAMOD 1, gated time), with
// PAIF, PAOVF and their interrupts. The gated count is worked out from the
// cycle the gate opened, and its wrap is an event of its own.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// E cycles of one count in gated mode.
constexpr uint64_t kGatedClockCycles = 64;

/// PACNT as it stands at the current cycle.
uint8_t PeekPacnt(const Chip& chip);
/// A write to PACNT: the count goes on from `value`.
void WritePacnt(Chip& chip, uint8_t value);
/// PACTL changed (PAEN, PAMOD, PEDGE, DDRA7): the count so far is kept and
/// the new mode counts from now on.
void NotePactl(Chip& chip, uint8_t old);
/// Looks at PAI's level at `cycle` (after any change of port A's pins).
void NotePai(Chip& chip, uint64_t cycle);
/// The gated count's wrap whose cycle has come: PAOVF.
void PulseAccumulatorEvent(Chip& chip);
/// Gated counting resumes `delta` cycles later (the clocks stood in STOP).
void ShiftPulseAccumulator(Chip& chip, uint64_t delta);

}  // namespace zqsim

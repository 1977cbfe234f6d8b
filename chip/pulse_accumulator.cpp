#include "chip/pulse_accumulator.h"

#include "chip/ports.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

// E/64 runs from reset: the count of its edges up to `cycle`.
uint64_t GatedTicks(const Chip& chip, uint64_t cycle) {
  const uint64_t start = chip.timer.resetCycle;
  return cycle > start ? (cycle - start) / kGatedClockCycles : 0;
}

bool Enabled(const Chip& chip) { return chip.registers[kPactl] & kPaen; }
bool Gated(const Chip& chip) { return chip.registers[kPactl] & kPamod; }

// The gate is open while PAI is high (PEDGE 0) or low (PEDGE 1).
bool GateOpen(const Chip& chip, bool level) {
  return Enabled(chip) && Gated(chip) && level == !(chip.registers[kPactl] & kPedge);
}

uint8_t CountAt(const Chip& chip, uint64_t cycle) {
  const PulseAccumulator& pa = chip.pa;
  const uint8_t base = chip.registers[kPacnt];
  if (!pa.counting) return base;
  return static_cast<uint8_t>(base + GatedTicks(chip, cycle) - GatedTicks(chip, pa.baseCycle));
}

// Writes the gated count up to `cycle` into PACNT and counts on from there.
void Settle(Chip& chip, uint64_t cycle) {
  chip.registers[kPacnt] = CountAt(chip, cycle);
  chip.pa.baseCycle = cycle;
}

// The cycle of the E/64 edge that takes PACNT from $FF to $00.
void ScheduleOverflow(Chip& chip) {
  PulseAccumulator& pa = chip.pa;
  if (!pa.counting) {
    pa.nextOverflow = UINT64_MAX;
    ScheduleTimer(chip);
    return;
  }
  const uint64_t ticks = 256 - chip.registers[kPacnt];
  pa.nextOverflow = chip.timer.resetCycle + (GatedTicks(chip, pa.baseCycle) + ticks) * kGatedClockCycles;
  ScheduleTimer(chip);
}

void Count(Chip& chip, uint64_t cycle) {
  Settle(chip, cycle);
  if (++chip.registers[kPacnt] == 0) chip.registers[kTflg2] |= kPaovf;
}

void SetCounting(Chip& chip, uint64_t cycle, bool counting) {
  Settle(chip, cycle);
  chip.pa.counting = counting;
  ScheduleOverflow(chip);
}

}  // namespace

uint8_t PeekPacnt(const Chip& chip) { return CountAt(chip, chip.cycles); }

void WritePacnt(Chip& chip, uint8_t value) {
  chip.registers[kPacnt] = value;
  chip.pa.baseCycle = chip.cycles;
  ScheduleOverflow(chip);
}

void NotePactl(Chip& chip, uint8_t old) {
  const uint8_t now = chip.registers[kPactl];
  chip.registers[kPactl] = old;
  Settle(chip, chip.cycles);
  chip.registers[kPactl] = now;
  // A change of PAI's direction or mode is no edge: the level is taken as it is.
  chip.pa.level = PortLevels(chip, 0) & 0x80;
  SetCounting(chip, chip.cycles, GateOpen(chip, chip.pa.level));
}

void NotePai(Chip& chip, uint64_t cycle) {
  PulseAccumulator& pa = chip.pa;
  const bool level = PortLevels(chip, 0) & 0x80;
  if (level == pa.level) return;
  pa.level = level;
  // In STOP the edge detector's clock stands.
  if (!Enabled(chip) || chip.interrupts.stopped) return;
  const bool rising = chip.registers[kPactl] & kPedge;
  if (!Gated(chip)) {
    if (level == rising) {
      Count(chip, cycle);
      chip.registers[kTflg2] |= kPaif;
    }
    return;
  }
  const bool open = GateOpen(chip, level);
  if (!open) chip.registers[kTflg2] |= kPaif;  // the trailing edge ends the gate
  SetCounting(chip, cycle, open);
}

void PulseAccumulatorEvent(Chip& chip) {
  PulseAccumulator& pa = chip.pa;
  Settle(chip, pa.nextOverflow);
  chip.registers[kTflg2] |= kPaovf;
  ScheduleOverflow(chip);
}

void ShiftPulseAccumulator(Chip& chip, uint64_t delta) {
  PulseAccumulator& pa = chip.pa;
  if (!pa.counting) return;
  pa.baseCycle += delta;
  if (pa.nextOverflow != UINT64_MAX) pa.nextOverflow += delta;
}

}  // namespace zqsim

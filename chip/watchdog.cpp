/*
 * Keeps the COP as a single deadline cycle that the timer's event loop watches, and guards the
 * OPTION bits that set its rate. Restarts and rate changes move the deadline and call
 * ScheduleTimer; reaching it resets the chip.
 */
#include "chip/watchdog.h"

#include "chip/application.h"
#include "chip/interrupts.h"
#include "chip/probe.h"
#include "chip/timer.h"

namespace zqsim {

uint64_t CopPeriod(const Chip& chip) { return uint64_t{1} << (15 + 2 * (chip.registers[kOption] & 3)); }

void ResetWatchdog(Chip& chip) {
  Watchdog& cop = chip.cop;
  cop.enabled = !(chip.config & kNocop);
  cop.armed = false;
  cop.optionWritten = false;
  // UINT64_MAX keeps a disabled COP from ever being the earliest event.
  cop.deadline = cop.enabled ? chip.cycles + CopPeriod(chip) : UINT64_MAX;
}

void WriteOption(Chip& chip, uint8_t value) {
  uint8_t& option = chip.registers[kOption];
  constexpr uint8_t kProtected = kIrqe | 0x03;
  Watchdog& cop = chip.cop;
  if (ProtectedWindowOpen(chip, cop.optionWritten)) {
    if (!(chip.registers[kHprio] & kSmod)) cop.optionWritten = true;
    // The old period must be taken off before OPTION changes. With a start at 0, going from rate 0
    // to 1 moves the deadline from 32768 to 131072.
    const uint64_t start = cop.enabled ? cop.deadline - CopPeriod(chip) : 0;
    option = value;
    if (cop.enabled) cop.deadline = start + CopPeriod(chip);
    ScheduleTimer(chip);
    return;
  }
  if ((value ^ option) & kProtected)
    ReportFault(chip, "OPTION's IRQE, CR1 or CR0 written after the first 64 cycles after reset: kept");
  option = static_cast<uint8_t>((value & ~kProtected) | (option & kProtected));
}

void WriteCoprst(Chip& chip, uint8_t value) {
  Watchdog& cop = chip.cop;
  if (value == 0x55) {
    cop.armed = true;
  } else if (value == 0xAA && cop.armed) {
    cop.armed = false;
    if (cop.enabled) cop.deadline = chip.cycles + CopPeriod(chip);
    ScheduleTimer(chip);
  }
}

void CopFailure(Chip& chip) {
  if (chip.probe != nullptr) NoteFault(chip, "COP failure: the chip reset through its vector");
  ++chip.cop.resets;
  ResetForVector(chip, Source::Cop);
}

}  // namespace zqsim

#include "chip/application.h"

#include "chip/adc.h"
#include "chip/bootstrap.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/timer.h"
#include "chip/watchdog.h"

namespace zqsim {
namespace {

// HPRIO in expanded mode: MDA set, RBOOT and SMOD clear, PSEL = 0110.
constexpr uint8_t kHprioExpanded = 0x26;

uint16_t VectorAt(const Chip& chip, uint16_t address) {
  return static_cast<uint16_t>(PeekByte(chip, address) << 8 | PeekByte(chip, static_cast<uint16_t>(address + 1)));
}

// The registers as the hardware leaves them (no bootstrap ROM has set up the SCI).
void ResetRegisters(Chip& chip, bool expanded) {
  chip.registers.fill(0);
  chip.registers[kHprio] = expanded ? kHprioExpanded : kHprioBootstrap;
  chip.registers[kBprot] = 0x1F;
  chip.registers[kScsr] = kTdre | kTc;
  chip.registers[kOption] = 0x10;  // DLY
  chip.expanded = expanded;
  chip.eeprom.latched = false;
  chip.sci.shifting = chip.sci.bufferFull = false;
  chip.sci.idleAt = 0;
  MapPlainPages(chip);
}

}  // namespace

void ResetUnits(Chip& chip) {
  ResetTimer(chip);
  ResetWatchdog(chip);
  // The converter's inputs and the devices on the bus are the outside world: they stay.
  const auto inputs = chip.adc.inputs;
  chip.adc = Adc{};
  chip.adc.inputs = inputs;
  AdcEvent(chip, chip.cycles);
  chip.spi = Spi{};
  chip.registers[kSpcr] = kCpha;
  chip.pa = PulseAccumulator{};
  chip.pa.level = PortLevels(chip, 0) & 0x80;
  Interrupts& in = chip.interrupts;
  in.waiting = in.stopped = false;
  in.irqEdge = false;
  if (in.depth > 0) {
    in.depth = 0;
    LogChange(chip, Signal::Serving, 0, chip.cycles);
  }
  RefreshPins(chip, chip.cycles);
  UpdateInterrupts(chip);
  ScheduleTimer(chip);
}

void StartApplication(Chip& chip, StartMode mode) {
  ResetChip(chip);
  chip.application = true;
  if (mode == StartMode::Internal) {
    // The bootstrap ROM has set up the SCI (1200 baud, both directions) and
    // received the break.
    ResetUnits(chip);
    StartProgram(chip, kInternalEepromBase);
    return;
  }
  ResetRegisters(chip, true);
  ResetUnits(chip);
  StartProgram(chip, VectorAt(chip, 0xFFFE));
  chip.cpu.sp = 0;  // undefined after reset: programs set it
}

void ResetForVector(Chip& chip, Source source) {
  ResetRegisters(chip, chip.expanded);
  ResetUnits(chip);
  chip.cpu.ccr = kFlagS | kFlagX | kFlagI;
  chip.cpu.pc = VectorAt(chip, VectorAddress(chip, source));
  ++chip.interrupts.taken[static_cast<size_t>(source)];
  chip.stopRequested = true;
}

}  // namespace zqsim

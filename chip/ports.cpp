/*
 * Works out each port's pin levels from the output latch in chip.registers, the direction bits and
 * the outside levels in ports.driven, and passes changes on to the peripherals that share the
 * pins. Latch and outside level are kept apart, so a pin that changes direction shows the other
 * one without a new write or drive. Register writes that take effect and outside changes on ports
 * A to D meet in RefreshPins, which needs the new state stored first. It serves the pulse
 * accumulator and SPI selects, then logs what differs from the levels last logged.
 */
#include "chip/ports.h"

#include <array>
#include <cctype>
#include <string>

#include "chip/adc.h"
#include "chip/interrupts.h"
#include "chip/pulse_accumulator.h"
#include "chip/spi.h"
#include "chip/spi_devices.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

constexpr uint8_t kPortOffsets[5] = {kPorta, kPortb, kPortc, kPortd, kPorte};

constexpr std::array<const char*, kPinCount> kPinNames = [] {
  std::array<const char*, kPinCount> names{};
  constexpr const char* kAll =
      "PA0\0PA1\0PA2\0PA3\0PA4\0PA5\0PA6\0PA7\0PB0\0PB1\0PB2\0PB3\0PB4\0PB5\0PB6\0PB7\0"
      "PC0\0PC1\0PC2\0PC3\0PC4\0PC5\0PC6\0PC7\0PD0\0PD1\0PD2\0PD3\0PD4\0PD5\0PD6\0PD7\0"
      "PE0\0PE1\0PE2\0PE3\0PE4\0PE5\0PE6\0PE7\0";
  // Each name takes four bytes with its terminator, so pin 25 starts at byte 100, "PD1". The
  // pointers refer into a string literal, which lives as long as the program.
  for (int i = 0; i < 40; ++i) names[i] = kAll + 4 * i;
  names[kPinIrq] = "IRQ";
  names[kPinXirq] = "XIRQ";
  names[kPinReset] = "RESET";
  return names;
}();

// The bits of each port that are outputs now.
uint8_t OutputMask(const Chip& chip, int port) {
  switch (port) {
    // 0x78 is bits 3 to 6, outputs whatever the registers hold; bit 7 joins them only through
    // DDRA7.
    case 0: return 0x78 | (chip.registers[kPactl] & kDdra7);
    case 1: return 0xFF;
    case 2: return chip.registers[kDdrc];
    case 3: return chip.registers[kDdrd] & 0x3F;
    default: return 0x00;
  }
}

// Port D's bits 0 and 1 belong to the SCI while it is on; its line rests high.
uint8_t WithSciPins(const Chip& chip, uint8_t levels) {
  const uint8_t sccr2 = chip.registers[kSccr2];
  if (sccr2 & kRe) levels |= 0x01;
  if (sccr2 & kTe) levels |= 0x02;
  return WithSpiPins(chip, levels) & 0x3F;
}

void ReportBusPort(Chip& chip, const char* name) {
  ReportFault(chip, std::string(name) + " written in expanded mode, where its pins are the external bus: no effect");
}

// A capture on PA2, PA1, PA0 (IC1, IC2, IC3) when TCTL2 selects the edge.
void NoteCaptureEdge(Chip& chip, int bit, bool rising, uint64_t cycle) {
  if (bit > 2) return;
  const int channel = 2 - bit;
  // Channel 0 (PA2) uses bits 5-4, channel 1 bits 3-2 and channel 2 (PA0) bits 1-0. In a pair, 1
  // selects rising edges, 2 falling, 3 both and 0 none.
  const unsigned edges = (chip.registers[kTctl2] >> (4 - 2 * channel)) & 3;
  if (edges & (rising ? 1 : 2)) CaptureInput(chip, channel, cycle);
}

}  // namespace

bool IsPortRegister(uint8_t offset) {
  return offset == kPorta || offset == kPortb || offset == kPortc || offset == kDdrc || offset == kPortd ||
         offset == kDdrd || offset == kPorte;
}

uint8_t PortLevels(const Chip& chip, int port) {
  const uint8_t mask = OutputMask(chip, port);
  // With latch 0x28, mask 0x78 and 0x81 driven on port A, the outputs give 0x28 and the inputs
  // 0x81, so the result is 0xA9.
  const uint8_t levels =
      static_cast<uint8_t>((chip.registers[kPortOffsets[port]] & mask) | (chip.ports.driven[port] & ~mask));
  return port == 3 ? WithSciPins(chip, levels) : levels;
}

uint8_t ReadPort(const Chip& chip, uint8_t offset) {
  for (int port = 0; port < 5; ++port)
    if (kPortOffsets[port] == offset) return PortLevels(chip, port);
  return chip.registers[offset];  // a direction register
}

void WritePort(Chip& chip, uint8_t offset, uint8_t value) {
  switch (offset) {
    case kPortb:
      if (chip.expanded) return ReportBusPort(chip, "PORTB");
      break;
    case kPortc:
    case kDdrc:
      if (chip.expanded) return ReportBusPort(chip, offset == kPortc ? "PORTC" : "DDRC");
      break;
    case kDdrd:
      // Stored before the calls below because RefreshPins works out port D's levels from it.
      chip.registers[kDdrd] = value & 0x3F;
      CheckModeFault(chip);
      RefreshPins(chip, chip.cycles);
      return;
    case kPorte: return;  // inputs only
    default: break;
  }
  // The whole byte is latched, bits of input pins included; those appear on the pins once their
  // direction turns to output.
  chip.registers[offset] = value;
  RefreshPins(chip, chip.cycles);
}

void RefreshPins(Chip& chip, uint64_t cycle) {
  // The pulse accumulator and the SPI devices' select pins follow the pins
  // whether they are logged or not.
  if (chip.registers[kPactl] & kPaen) NotePai(chip, cycle);
  if (chip.spiBus.count > 0) NoteSelects(chip, cycle);
  // While the log is off, ports.levels is left as it was, so it holds the levels last logged and
  // not always the present ones.
  if (!chip.pinLog.enabled) return;
  for (int port = 0; port < 5; ++port) {
    const uint8_t levels = PortLevels(chip, port);
    if (levels == chip.ports.levels[port]) continue;
    chip.ports.levels[port] = levels;
    // The cast needs the first five Signal values to be ports A to E in that order.
    LogChange(chip, static_cast<Signal>(port), levels, cycle);
  }
}

void LogChange(Chip& chip, Signal signal, uint8_t value, uint64_t cycle, uint32_t bitCycles) {
  PinChange change;
  change.cycle = cycle;
  change.signal = signal;
  change.value = value;
  change.bitCycles = bitCycles;
  LogEntry(chip, change);
}

void LogEntry(Chip& chip, const PinChange& change) {
  PinLog& log = chip.pinLog;
  if (!log.enabled) return;
  // A full log keeps its oldest entries and only counts the new ones.
  if (log.size == kPinLogCapacity) {
    ++log.dropped;
    return;
  }
  log.entries[log.size++] = change;
  if (log.size >= kPinLogHighWater) chip.stopRequested = true;
}

// The pin must be 0 to 42, since it is used to index the port arrays. A level the pin already has
// returns early, so repeated drives make no edges.
void DrivePin(Chip& chip, int pin, bool level, uint64_t cycle) {
  Ports& ports = chip.ports;
  if (pin == kPinReset) return DriveReset(chip, level);
  if (pin == kPinIrq || pin == kPinXirq) {
    bool& line = pin == kPinIrq ? ports.irq : ports.xirq;
    if (line == level) return;
    line = level;
    // Only a fall with IRQE set is latched; irqEdge is not cleared here when the line rises again.
    if (pin == kPinIrq && !level && (chip.registers[kOption] & kIrqe)) chip.interrupts.irqEdge = true;
    LogChange(chip, pin == kPinIrq ? Signal::Irq : Signal::Xirq, level, cycle);
  } else if (pin / 8 == 4) {
    // Port E's pins are the converter's inputs: a digital level is 0 V or 5 V.
    const int32_t microvolts = level ? kReferenceMicrovolts : 0;
    const AnalogInput& now = chip.adc.inputs[pin % 8];
    // Both ends are compared, so a ramp that merely starts or ends at this voltage is still
    // replaced by a flat level.
    if (now.fromMicrovolts == microvolts && now.toMicrovolts == microvolts) return;
    DriveAnalog(chip, pin % 8, {cycle, cycle, microvolts, microvolts});
  } else {
    const int port = pin / 8, bit = pin % 8;
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    const bool was = ports.driven[port] & mask;
    if (was == level) return;
    ports.driven[port] = static_cast<uint8_t>(level ? ports.driven[port] | mask : ports.driven[port] & ~mask);
    if (port == 0 && !(OutputMask(chip, 0) & mask)) NoteCaptureEdge(chip, bit, level, cycle);
    RefreshPins(chip, cycle);
    if (pin == kSlaveSelectPin) CheckModeFault(chip);
  }
  // Comes last so that it sees the flags a capture or the pulse accumulator has just set.
  UpdateInterrupts(chip);
}

const char* PinName(int pin) { return pin >= 0 && pin < kPinCount ? kPinNames[pin] : nullptr; }

// The name needs no terminator, as its length is given. Only its letters are raised to upper case,
// which suffices because the table is in capitals.
int PinByName(const char* name, size_t length) {
  for (int pin = 0; pin < kPinCount; ++pin) {
    const std::string_view candidate = kPinNames[pin];
    if (candidate.size() != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == candidate[i];
    if (same) return pin;
  }
  return -1;
}

}  // namespace zqsim

#include "chip/adc.h"

#include <algorithm>

#include "chip/ports.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

__extension__ typedef __int128 Wide;

constexpr int kConversionsPerSequence = 4;

// The channel of conversion `index` of a sequence: the one channel, or the
// group of four that CD and CC select.
int Channel(uint8_t adctl, uint64_t index) {
  if (adctl & kMult) return (adctl & 0x0C) | static_cast<int>(index % kConversionsPerSequence);
  return adctl & 0x0F;
}

// VRH, VRL and VRH/2 on channels $C-$E; nothing on $8-$B and $F.
uint8_t Convert(const Chip& chip, int channel, uint64_t sampledAt) {
  if (channel < 8) return ConversionResult(AnalogLevel(chip.adc.inputs[channel], sampledAt));
  switch (channel) {
    case 0xC: return 0xFF;
    case 0xD: return 0x00;
    case 0xE: return 0x80;
    default: return 0x00;
  }
}

// Conversions finished by `cycle` since the sequence started. While the
// clocks are stopped the converter stands where STOP found it.
uint64_t FinishedBy(const Chip& chip, uint64_t cycle) {
  const Adc& adc = chip.adc;
  if (chip.interrupts.stopped) cycle = std::min(cycle, chip.interrupts.stoppedAt);
  if (!adc.running || cycle < adc.sequenceStart) return adc.converted;
  const uint64_t done = (cycle - adc.sequenceStart) / kConversionCycles;
  return (chip.registers[kAdctl] & kScan) ? done : std::min<uint64_t>(done, kConversionsPerSequence);
}

// The results as they stand at the current cycle, written into `results`
// (ADR1-ADR4); only the last four conversions can still show.
void Results(const Chip& chip, uint8_t* results) {
  const Adc& adc = chip.adc;
  std::copy_n(chip.registers.begin() + kAdr1, kConversionsPerSequence, results);
  const uint64_t finished = FinishedBy(chip, chip.cycles);
  const uint64_t first = std::max(adc.converted, finished > 4 ? finished - 4 : 0);
  const uint8_t adctl = chip.registers[kAdctl];
  for (uint64_t k = first; k < finished; ++k)
    results[k % kConversionsPerSequence] = k == adc.heldIndex ? adc.heldResult
                                           : Convert(chip, Channel(adctl, k), adc.sequenceStart + k * kConversionCycles);
}

bool DigitalLevel(const AnalogInput& input, uint64_t cycle) {
  return AnalogLevel(input, cycle) > kDigitalThresholdMicrovolts;
}

// The first cycle after `after` at which a ramp's digital level differs
// from the one at `after`, or UINT64_MAX.
uint64_t NextCrossing(const AnalogInput& input, uint64_t after) {
  if (after >= input.toCycle) return UINT64_MAX;
  const bool now = DigitalLevel(input, after);
  if (DigitalLevel(input, input.toCycle) == now) return UINT64_MAX;  // a straight line crosses once
  uint64_t low = after, high = input.toCycle;  // level(low) == now, level(high) != now
  while (high - low > 1) {
    const uint64_t mid = low + (high - low) / 2;
    (DigitalLevel(input, mid) == now ? low : high) = mid;
  }
  return high;
}

// Port E's digital inputs at the current cycle, and the next crossing.
void RefreshDigital(Chip& chip, uint64_t cycle) {
  Adc& adc = chip.adc;
  uint8_t levels = 0;
  adc.nextCrossing = UINT64_MAX;
  for (int channel = 0; channel < 8; ++channel) {
    if (DigitalLevel(adc.inputs[channel], cycle)) levels |= static_cast<uint8_t>(1u << channel);
    adc.nextCrossing = std::min(adc.nextCrossing, NextCrossing(adc.inputs[channel], cycle));
  }
  chip.ports.driven[4] = levels;
  RefreshPins(chip, cycle);
}

}  // namespace

bool IsAdcRegister(uint8_t offset) { return offset >= kAdctl && offset < kAdr1 + kConversionsPerSequence; }

int32_t AnalogLevel(const AnalogInput& input, uint64_t cycle) {
  if (cycle <= input.fromCycle) return input.fromMicrovolts;
  if (cycle >= input.toCycle) return input.toMicrovolts;
  const int64_t span = int64_t{input.toMicrovolts} - input.fromMicrovolts;
  const uint64_t along = cycle - input.fromCycle, length = input.toCycle - input.fromCycle;
  // Levels span less than 2^28 microvolts: 64 bits hold the product for ramps of up to 2^35 cycles.
  if (along < (uint64_t{1} << 35))
    return static_cast<int32_t>(input.fromMicrovolts + span * static_cast<int64_t>(along) / static_cast<int64_t>(length));
  return static_cast<int32_t>(input.fromMicrovolts + static_cast<Wide>(span) * along / static_cast<Wide>(length));
}

uint8_t ConversionResult(int32_t microvolts) {
  if (microvolts <= 0) return 0x00;
  const int64_t result = (int64_t{255} * microvolts + kReferenceMicrovolts / 2) / kReferenceMicrovolts;
  return static_cast<uint8_t>(std::min<int64_t>(result, 0xFF));
}

uint8_t PeekAdc(const Chip& chip, uint8_t offset) {
  if (offset == kAdctl) {
    const bool complete = FinishedBy(chip, chip.cycles) >= kConversionsPerSequence;
    return static_cast<uint8_t>((chip.registers[kAdctl] & 0x3F) | (complete ? kCcf : 0));
  }
  // The last conversion that wrote this register, if it is newer than the register.
  const Adc& adc = chip.adc;
  const uint64_t index = offset - kAdr1, finished = FinishedBy(chip, chip.cycles);
  if (finished <= index || finished <= adc.converted) return chip.registers[offset];
  const uint64_t k = finished - 1 - (finished - 1 - index) % kConversionsPerSequence;
  if (k < adc.converted) return chip.registers[offset];
  if (k == adc.heldIndex) return adc.heldResult;
  return Convert(chip, Channel(chip.registers[kAdctl], k), adc.sequenceStart + k * kConversionCycles);
}

void SettleAdc(Chip& chip) {
  Adc& adc = chip.adc;
  if (!adc.running) return;
  Results(chip, &chip.registers[kAdr1]);
  adc.converted = FinishedBy(chip, chip.cycles);
  if (!(chip.registers[kAdctl] & kScan) && adc.converted >= kConversionsPerSequence) {
    adc.running = false;
    return;
  }
  // The conversion under way has taken its sample already.
  const uint64_t sampledAt = adc.sequenceStart + adc.converted * kConversionCycles;
  if (sampledAt <= chip.cycles && adc.heldIndex != adc.converted) {
    adc.heldIndex = adc.converted;
    adc.heldResult = Convert(chip, Channel(chip.registers[kAdctl], adc.converted), sampledAt);
  }
}

void WriteAdc(Chip& chip, uint8_t offset, uint8_t value) {
  if (offset != kAdctl) return;  // the results are read only
  SettleAdc(chip);
  Adc& adc = chip.adc;
  chip.registers[kAdctl] = value & 0x3F;  // CCF is cleared
  adc.running = false;
  adc.converted = 0;
  adc.heldIndex = UINT64_MAX;
  if (!(chip.registers[kOption] & kAdpu)) return;
  if (chip.cycles - adc.poweredAt < kPowerUpCycles)
    ReportFault(chip, "A/D conversion started " + std::to_string(chip.cycles - adc.poweredAt) +
                          " cycles after ADPU was set, before the 200-cycle (100 us) wait: results undefined");
  adc.running = true;
  adc.sequenceStart = chip.cycles;
}

void NoteAdcPower(Chip& chip, bool powered) {
  const bool was = chip.registers[kOption] & kAdpu;
  if (powered == was) return;
  SettleAdc(chip);
  if (powered) {
    chip.adc.poweredAt = chip.cycles;
  } else {
    chip.adc.running = false;  // the sequence stops where it is
  }
}

void DriveAnalog(Chip& chip, int channel, const AnalogInput& input) {
  SettleAdc(chip);
  chip.adc.inputs[channel] = input;
  PinChange change;
  // Shown from the time the outside changed it (the current instruction may have gone past it).
  change.cycle = std::min(chip.cycles, input.fromCycle);
  change.signal = Signal::Analog;
  change.extra = static_cast<uint8_t>(channel);
  LogEntry(chip, change);
  RefreshDigital(chip, chip.cycles);
  ScheduleTimer(chip);
}

void AdcEvent(Chip& chip, uint64_t at) { RefreshDigital(chip, at); }

}  // namespace zqsim

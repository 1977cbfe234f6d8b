/*
 * Works out the counter and its events from cycle numbers instead of counting: TCNT is derived
 * from a base cycle and a base count, and events are kept as the absolute cycles at which they
 * fall due. Register writes move those cycles, and ScheduleTimer puts the earliest in
 * chip.timerEvent. AdvanceTimer takes the due cycles in order through EventsAt, which sets flags,
 * drives port A and pushes the timer's own moments one period on. The SPI, pulse accumulator, A/D
 * converter and COP share that queue.
 */
#include "chip/timer.h"

#include <algorithm>
#include <string>

#include "chip/adc.h"
#include "chip/interrupts.h"
#include "chip/ports.h"
#include "chip/pulse_accumulator.h"
#include "chip/spi.h"
#include "chip/watchdog.h"

namespace zqsim {
namespace {

constexpr uint8_t kPrescaleShift[4] = {0, 2, 3, 4};  // 1, 4, 8, 16
constexpr uint64_t kRtiBaseCycles = 1 << 13;

uint64_t WrapCycles(const Timer& t) { return uint64_t{65536} << t.prescaleShift; }

// The first cycle after `cycle` at which TCNT becomes `value`.
uint64_t NextMatch(const Timer& t, uint16_t value, uint64_t cycle) {
  const uint64_t ticks = cycle >= t.baseCycle ? (cycle - t.baseCycle) >> t.prescaleShift : 0;
  // The 16-bit cast gives the ticks still to go after the next one, 0 to 65535, so the result is
  // strictly later than `cycle`. With base 0 and no prescale at cycle 100, value 200 gives 99 and
  // so cycle 200; value 100 gives 65535, a full wrap, and so cycle 65636.
  const uint64_t ahead = static_cast<uint16_t>(value - t.baseCount - ticks - 1);
  return t.baseCycle + ((ticks + 1 + ahead) << t.prescaleShift);
}

uint16_t Compare(const Chip& chip, int channel) {
  const uint8_t at = static_cast<uint8_t>(kToc1 + 2 * channel);
  return static_cast<uint16_t>(chip.registers[at] << 8 | chip.registers[at + 1]);
}

uint64_t RtiPeriod(const Chip& chip) { return kRtiBaseCycles << (chip.registers[kPactl] & 3); }

void ScheduleRti(Chip& chip) {
  Timer& t = chip.timer;
  const uint64_t period = RtiPeriod(chip);
  // Periods are counted from reset, not from now, so a new rate joins its own grid: 10000 cycles
  // after reset, with a period of 8192, the next flag comes at 16384.
  t.nextRti = t.resetCycle + ((chip.cycles - t.resetCycle) / period + 1) * period;
}

void ScheduleCounter(Chip& chip) {
  Timer& t = chip.timer;
  for (int channel = 0; channel < 5; ++channel) t.nextCompare[channel] = NextMatch(t, Compare(chip, channel), chip.cycles);
  t.nextOverflow = NextMatch(t, 0, chip.cycles);
}

uint64_t NextTimerCycle(const Chip& chip) {
  // In STOP only the outside world goes on: a ramp on port E.
  if (chip.interrupts.stopped) return chip.adc.nextCrossing;
  const Timer& t = chip.timer;
  uint64_t next = std::min({t.nextOverflow, t.nextRti, chip.cop.deadline});
  for (uint64_t c : t.nextCompare) next = std::min(next, c);
  // The other units' moments go through the same bound, so that the
  // instruction loop keeps its one comparison.
  return std::min({next, chip.spi.doneAt, chip.pa.nextOverflow, chip.adc.nextCrossing});
}

// OC2-OC5 drive PA6-PA3 as TCTL1 says: 00 none, 01 toggle, 10 clear, 11 set.
void CompareAction(Chip& chip, int channel) {
  // For channel 3 (OC4) the shift is 2 and the pin bit $10, so $08 in TCTL1 gives action 2 and
  // clears PA4.
  const unsigned action = (chip.registers[kTctl1] >> (2 * (4 - channel))) & 3;
  const uint8_t bit = static_cast<uint8_t>(0x40 >> (channel - 1));
  uint8_t& latch = chip.registers[kPorta];
  if (action == 1) latch ^= bit;
  if (action == 2) latch &= ~bit;
  if (action == 3) latch |= bit;
}

void Compare1Action(Chip& chip) {
  const uint8_t mask = chip.registers[kOc1m] & 0xF8;
  uint8_t& latch = chip.registers[kPorta];
  latch = static_cast<uint8_t>((latch & ~mask) | (chip.registers[kOc1d] & mask));
}

// Changes the latch and the pins but sets no flag, and the scheduled matches stay where they are.
void ForceCompares(Chip& chip, uint8_t value) {
  for (int channel = 1; channel < 5; ++channel)
    if (value & (0x80 >> channel)) CompareAction(chip, channel);
  if (value & 0x80) Compare1Action(chip);  // last: compare 1 wins a pin it shares
  RefreshPins(chip, chip.cycles);
}

void ReportProtected(Chip& chip, const char* what) {
  ReportFault(chip, std::string(what) + " written after the first 64 cycles after reset: kept");
}

void WriteTmsk2(Chip& chip, uint8_t value) {
  Timer& t = chip.timer;
  uint8_t& tmsk2 = chip.registers[kTmsk2];
  const uint8_t prescale = value & 3;
  if (ProtectedWindowOpen(chip, t.prescaleWritten)) {
    // In normal mode the first write uses up the chance even when it leaves the prescale as it
    // was.
    if (!(chip.registers[kHprio] & kSmod)) t.prescaleWritten = true;
    if (prescale != (tmsk2 & 3)) {
      // The count so far becomes the new base, so it has to be read before baseCycle and the shift
      // change. At cycle 6 with TCNT 6, a change to divide by 4 gives 6 + 1600 / 4 = 406 at cycle
      // 1606.
      t.baseCount = Tcnt(chip, chip.cycles);
      t.baseCycle = chip.cycles;
      t.prescaleShift = kPrescaleShift[prescale];
      ScheduleCounter(chip);
    }
    tmsk2 = value & 0xF3;
    return;
  }
  if (prescale != (tmsk2 & 3)) ReportProtected(chip, "TMSK2's prescale (PR1, PR0)");
  tmsk2 = static_cast<uint8_t>((value & 0xF0) | (tmsk2 & 3));
}

// The events due at `at`, in the order that makes compare 1 win a shared pin.
void EventsAt(Chip& chip, uint64_t at) {
  Timer& t = chip.timer;
  if (t.nextOverflow == at) {
    chip.registers[kTflg2] |= kTof;
    t.nextOverflow += WrapCycles(t);
  }
  bool pins = false;
  for (int channel : {1, 2, 3, 4, 0}) {
    if (t.nextCompare[channel] != at) continue;
    chip.registers[kTflg1] |= static_cast<uint8_t>(0x80 >> channel);
    if (channel == 0) {
      Compare1Action(chip);
    } else {
      CompareAction(chip, channel);
    }
    pins = true;
    t.nextCompare[channel] += WrapCycles(t);
  }
  // One refresh after all the compares shows a shared pin only at its final level, and passing
  // `at` dates the change to the match, not to the end of the instruction.
  if (pins) RefreshPins(chip, at);
  if (t.nextRti == at) {
    chip.registers[kTflg2] |= kRtif;
    t.nextRti += RtiPeriod(chip);
  }
  if (chip.spi.doneAt == at) SpiEvent(chip);
  if (chip.pa.nextOverflow == at) PulseAccumulatorEvent(chip);
  if (chip.adc.nextCrossing == at) AdcEvent(chip, at);
  // Last, because a COP failure resets the chip, and the moments tested above belong to the time
  // before it.
  if (chip.cop.deadline == at) CopFailure(chip);
}

}  // namespace

// The caller passes its own register's written flag, so a write to TMSK2 does not close the window
// for OPTION.
bool ProtectedWindowOpen(const Chip& chip, bool alreadyWritten) {
  if (chip.registers[kHprio] & kSmod) return true;
  return !alreadyWritten && chip.cycles - chip.timer.resetCycle < kProtectedWindowCycles;
}

void ResetTimer(Chip& chip) {
  chip.timer = Timer{};
  chip.timer.baseCycle = chip.timer.resetCycle = chip.cycles;
  for (uint8_t offset = kCforc; offset <= kPactl; ++offset) chip.registers[offset] = 0;
  // Must follow the clearing loop, which covers these registers too, and precede ScheduleCounter,
  // which reads them.
  for (uint8_t offset = kToc1; offset < kToc1 + 10; ++offset) chip.registers[offset] = 0xFF;
  ScheduleCounter(chip);
  ScheduleRti(chip);
  ScheduleTimer(chip);
}

uint16_t Tcnt(const Chip& chip, uint64_t cycle) {
  const Timer& t = chip.timer;
  if (cycle < t.baseCycle) return t.baseCount;
  return static_cast<uint16_t>(t.baseCount + ((cycle - t.baseCycle) >> t.prescaleShift));
}

bool IsTimerRegister(uint8_t offset) { return offset >= kCforc && offset <= kPactl; }

uint8_t ReadTimer(const Chip& chip, uint8_t offset) {
  if (offset == kTcnt) return static_cast<uint8_t>(Tcnt(chip, chip.cycles) >> 8);
  if (offset == kTcnt + 1) return static_cast<uint8_t>(Tcnt(chip, chip.cycles));
  if (offset == kCforc) return 0;
  return chip.registers[offset];
}

void WriteTimer(Chip& chip, uint8_t offset, uint8_t value) {
  uint8_t& r = chip.registers[offset];
  if (offset >= kToc1 && offset < kToc1 + 10) {
    r = value;
    const int channel = (offset - kToc1) / 2;
    // A 16-bit value arrives as two byte writes and each one reschedules: with the high byte
    // first, $FFFF goes through $00FF to $00C8.
    chip.timer.nextCompare[channel] = NextMatch(chip.timer, Compare(chip, channel), chip.cycles);
    ScheduleTimer(chip);
    return;
  }
  switch (offset) {
    case kCforc: return ForceCompares(chip, value & 0xF8);
    case kOc1m:
    case kOc1d: r = value & 0xF8; return;
    case kTflg1:
    case kTflg2: r &= ~value; return;  // cleared by writing 1
    case kTmsk2: return WriteTmsk2(chip, value);
    case kPactl: {
      const uint8_t old = r;
      r = value;
      NotePactl(chip, old);
      // The low two bits of PACTL set the real-time period, so its next flag moves; the refresh
      // below is for PA7, whose direction is also held here.
      ScheduleRti(chip);
      ScheduleTimer(chip);
      RefreshPins(chip, chip.cycles);
      return;
    }
    case kTctl1:
    case kTctl2:
    case kTmsk1: r = value; return;
    default: return;  // TCNT and the captures are read only
  }
}

void AdvanceTimer(Chip& chip) {
  // The next cycle is looked up afresh each round, since an event moves its own moment. A handler
  // that left its moment in place would keep this loop from ending.
  for (uint64_t at; (at = NextTimerCycle(chip)) <= chip.cycles;) EventsAt(chip, at);
  chip.timerEvent = NextTimerCycle(chip);
  UpdateInterrupts(chip);
}

void ScheduleTimer(Chip& chip) { chip.timerEvent = NextTimerCycle(chip); }

void ShiftTimer(Chip& chip, uint64_t delta) {
  Timer& t = chip.timer;
  // Moving the base along with the clock lets TCNT resume at the count it had; moving resetCycle
  // keeps the real-time phase and the age of the write-once window.
  t.baseCycle += delta;
  t.resetCycle += delta;
  for (uint64_t& c : t.nextCompare) c += delta;
  t.nextOverflow += delta;
  t.nextRti += delta;
  // UINT64_MAX stands for no deadline; adding to it would wrap round to an early cycle and reset
  // the chip.
  if (chip.cop.deadline != UINT64_MAX) chip.cop.deadline += delta;
}

void CaptureInput(Chip& chip, int channel, uint64_t cycle) {
  // Uses the cycle of the edge, not the current one. A later capture overwrites the value even
  // while its flag is still set.
  const uint16_t count = Tcnt(chip, cycle);
  chip.registers[kTic1 + 2 * channel] = static_cast<uint8_t>(count >> 8);
  chip.registers[kTic1 + 2 * channel + 1] = static_cast<uint8_t>(count);
  chip.registers[kTflg1] |= static_cast<uint8_t>(0x04 >> channel);
}

}  // namespace zqsim

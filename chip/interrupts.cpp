#include "chip/interrupts.h"

#include <algorithm>
#include <string>

#include "chip/adc.h"
#include "chip/application.h"
#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/pulse_accumulator.h"
#include "chip/spi.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

constexpr uint8_t kVectorLow[kSourceCount] = {
    0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8,
    0xEA, 0xEC, 0xEE, 0xF0, 0xF2, 0xF4, 0xF6, 0xF8, 0xFA, 0xFC, 0xFE,
};
constexpr const char* kNames[kSourceCount] = {
    "SCI", "SPI", "PAI", "PAOV", "TOF", "OC5", "OC4", "OC3", "OC2", "OC1",
    "IC3", "IC2", "IC1", "RTI", "IRQ", "XIRQ", "SWI", "illegal opcode", "COP", "clock monitor", "RESET",
};
constexpr Source kNone = Source::Cop;  // never pending: a COP failure resets the chip

// The maskable sources in their order of priority without promotion.
constexpr Source kMaskable[] = {
    Source::Irq, Source::Rti, Source::Ic1, Source::Ic2, Source::Ic3, Source::Oc1, Source::Oc2, Source::Oc3,
    Source::Oc4, Source::Oc5, Source::Overflow, Source::PaOverflow, Source::PaInput, Source::Spi, Source::Sci,
};
// HPRIO's PSEL codes: the source each one promotes above IRQ (5: none).
constexpr Source kPromoted[16] = {
    Source::Overflow, Source::PaOverflow, Source::PaInput, Source::Spi, Source::Sci, kNone, Source::Irq, Source::Rti,
    Source::Ic1, Source::Ic2, Source::Ic3, Source::Oc1, Source::Oc2, Source::Oc3, Source::Oc4, Source::Oc5,
};

// The input captures and output compares in TFLG1's bit order (bit 7 first)
// ranked by priority: IC1-IC3 come before OC1-OC5.
constexpr struct {
  uint8_t bit;
  Source source;
} kTimerFlags[8] = {
    {0x04, Source::Ic1}, {0x02, Source::Ic2}, {0x01, Source::Ic3}, {0x80, Source::Oc1},
    {0x40, Source::Oc2}, {0x20, Source::Oc3}, {0x10, Source::Oc4}, {0x08, Source::Oc5},
};

bool SciAsserted(const Chip& chip) {
  const uint8_t scsr = chip.registers[kScsr], sccr2 = chip.registers[kSccr2];
  return ((scsr & kTdre) && (sccr2 & kTie)) || ((scsr & kTc) && (sccr2 & kTcie)) ||
         ((scsr & (kRdrf | kOr)) && (sccr2 & kRie)) || ((scsr & kIdle) && (sccr2 & kIlie));
}

bool IrqAsserted(const Chip& chip) {
  if (chip.registers[kOption] & kIrqe) return chip.interrupts.irqEdge;
  return !chip.ports.irq;
}

// SPIF, or a mode fault, with SPIE.
bool SpiAsserted(const Chip& chip) {
  return (chip.registers[kSpcr] & kSpie) && (chip.registers[kSpsr] & (kSpif | kModf));
}

uint8_t TimerFlagBit(Source source) {
  for (const auto& f : kTimerFlags)
    if (f.source == source) return f.bit;
  return 0;
}

bool Pending(const Chip& chip, Source source) {
  const uint8_t flags2 = chip.registers[kTflg2] & chip.registers[kTmsk2];
  switch (source) {
    case Source::Irq: return IrqAsserted(chip);
    case Source::Rti: return flags2 & kRtif;
    case Source::Overflow: return flags2 & kTof;
    case Source::PaOverflow: return flags2 & kPaovf;
    case Source::PaInput: return flags2 & kPaif;
    case Source::Spi: return SpiAsserted(chip);
    case Source::Sci: return SciAsserted(chip);
    default: return chip.registers[kTflg1] & chip.registers[kTmsk1] & TimerFlagBit(source);
  }
}

Source HighestPending(const Chip& chip) {
  const uint8_t ccr = chip.cpu.ccr;
  if (!chip.ports.xirq && !(ccr & kFlagX)) return Source::Xirq;
  if (ccr & kFlagI) return kNone;
  const Source promoted = kPromoted[chip.registers[kHprio] & kPsel];
  if (promoted != kNone && Pending(chip, promoted)) return promoted;
  for (Source source : kMaskable)
    if (Pending(chip, source)) return source;
  return kNone;
}

void Push(Chip& chip, uint8_t value) { WriteByte(chip, chip.cpu.sp--, value); }

void PushRegisters(Chip& chip) {
  const Registers& r = chip.cpu;
  Push(chip, static_cast<uint8_t>(r.pc));
  Push(chip, static_cast<uint8_t>(r.pc >> 8));
  Push(chip, static_cast<uint8_t>(r.y));
  Push(chip, static_cast<uint8_t>(r.y >> 8));
  Push(chip, static_cast<uint8_t>(r.x));
  Push(chip, static_cast<uint8_t>(r.x >> 8));
  Push(chip, r.a);
  Push(chip, r.b);
  Push(chip, r.ccr);
}

void LogServing(Chip& chip, uint64_t cycle) {
  const Interrupts& in = chip.interrupts;
  const uint8_t value = in.depth == 0 ? 0 : kVectorLow[static_cast<size_t>(in.serving[in.depth - 1])];
  LogChange(chip, Signal::Serving, value, cycle);
}

// Fetches the vector of `source` with the registers already stacked; the
// interrupt is served from `start` on.
void Vector(Chip& chip, Source source, uint64_t start) {
  const uint16_t vector = VectorAddress(chip, source);
  if (!IsMemory(chip, vector)) {
    ReportFault(chip, std::string("the ") + kNames[static_cast<size_t>(source)] + " vector at " + Address(vector) +
                          " lies where there is no memory: halted");
    chip.halt = Halt::NoMemory;
    chip.stopRequested = true;
    return;
  }
  chip.cpu.ccr |= kFlagI;
  if (source == Source::Xirq) chip.cpu.ccr |= kFlagX;
  const uint16_t high = ReadByte(chip, vector);
  chip.cpu.pc = static_cast<uint16_t>(high << 8 | ReadByte(chip, static_cast<uint16_t>(vector + 1)));
  // The interrupted instruction is the one whose address was pushed.
  const uint16_t returnAt = static_cast<uint16_t>(PeekByte(chip, static_cast<uint16_t>(chip.cpu.sp + 8)) << 8 |
                                                  PeekByte(chip, static_cast<uint16_t>(chip.cpu.sp + 9)));
  NoteCall(chip, returnAt, kInterruptFrameBytes, static_cast<int>(source));
  Interrupts& in = chip.interrupts;
  ++in.taken[static_cast<size_t>(source)];
  if (in.depth < kServingCapacity) in.serving[in.depth++] = source;
  if (source == Source::Irq) in.irqEdge = false;
  LogServing(chip, start);
}

}  // namespace

uint16_t VectorAddress(const Chip& chip, Source source) {
  const uint16_t page = (chip.registers[kHprio] & kSmod) ? 0xBF00 : 0xFF00;
  return page | kVectorLow[static_cast<size_t>(source)];
}

const char* SourceName(Source source) { return kNames[static_cast<size_t>(source)]; }

void UpdateInterrupts(Chip& chip) {
  chip.interrupts.asserted = !chip.ports.xirq || IrqAsserted(chip) ||
                             (chip.registers[kTflg2] & chip.registers[kTmsk2] & 0xF0) ||
                             (chip.registers[kTflg1] & chip.registers[kTmsk1]) || SciAsserted(chip) ||
                             SpiAsserted(chip);
}

bool ServeInterrupt(Chip& chip) {
  const Source source = HighestPending(chip);
  if (source == kNone) return false;
  Interrupts& in = chip.interrupts;
  const uint64_t start = chip.cycles;
  if (in.waiting) {
    in.waiting = false;
    chip.cycles += kWakeCycles;
  } else {
    PushRegisters(chip);
    chip.cycles += kInterruptEntryCycles;
  }
  Vector(chip, source, start);
  return true;
}

void EnterInterrupt(Chip& chip, Source source) {
  PushRegisters(chip);
  Vector(chip, source, chip.cycles);
}

void BeginWait(Chip& chip) { chip.interrupts.waiting = true; }

bool CanWake(const Chip& chip, bool countLine) {
  const uint8_t ccr = chip.cpu.ccr;
  if (chip.cop.enabled) return true;  // its reset ends every wait
  if (!(ccr & kFlagX) && chip.stimulusLeft) return true;
  if (ccr & kFlagI) return false;
  if (chip.stimulusLeft) return true;
  // The compares and the overflow come round whatever the program does.
  if (chip.registers[kTmsk1] & 0xF8) return true;
  if (chip.registers[kTmsk2] & (kTof | kRtif)) return true;
  // A transfer running ends with SPIF; the gated pulse accumulator wraps.
  if ((chip.registers[kSpcr] & kSpie) && chip.spi.transferring) return true;
  if ((chip.registers[kTmsk2] & kPaovf) && chip.pa.counting) return true;
  const uint8_t sccr2 = chip.registers[kSccr2];
  if ((sccr2 & (kTie | kTcie)) && chip.sci.shifting) return true;
  if ((sccr2 & (kRie | kIlie)) && (chip.sci.queueSize > 0 || chip.sci.idleAt != 0 || (countLine && chip.lineAttached)))
    return true;
  return false;
}


void WaitForInterrupt(Chip& chip, uint64_t limit) {
  // Only a character from the line can end this wait, and the SCI has
  // nothing on its way out: the run loop sleeps on the line.
  if (chip.lineAttached && chip.nextEvent == UINT64_MAX && !CanWake(chip, false) && CanWake(chip)) {
    chip.waitingForLine = true;
    chip.stopRequested = true;
    return;
  }
  const uint64_t target = std::min(limit, chip.timerEvent);
  if (!CanWake(chip) || target == UINT64_MAX) {
    chip.interrupts.waiting = false;
    chip.halt = Halt::Wai;
    chip.stopRequested = true;
    return;
  }
  if (target > chip.cycles) chip.cycles = target;
  if (chip.cycles >= chip.timerEvent) AdvanceTimer(chip);
}

void BeginStop(Chip& chip) {
  // The stopped clock trips the clock monitor: a reset instead of a wake.
  if (chip.registers[kOption] & kCme) {
    ResetForVector(chip, Source::ClockMonitor);
    return;
  }
  SettleAdc(chip);
  Interrupts& in = chip.interrupts;
  in.stopped = in.waiting = true;
  in.stoppedAt = chip.cycles;
  ++in.stops;
  PinChange change;
  change.cycle = chip.cycles;
  change.signal = Signal::ClocksStopped;
  LogEntry(chip, change);
  ScheduleTimer(chip);
}

// The clocks start again: every unit goes on from where it stood.
void RestartClocks(Chip& chip) {
  Interrupts& in = chip.interrupts;
  const uint64_t delta = chip.cycles - in.stoppedAt;
  in.stopped = in.waiting = false;
  PinChange change;
  change.cycle = chip.cycles;
  change.signal = Signal::ClocksStarted;
  LogEntry(chip, change);
  ShiftTimer(chip, delta);
  ShiftSpi(chip, delta);
  ShiftPulseAccumulator(chip, delta);
  if (chip.adc.running) {
    chip.adc.sequenceStart += delta;
    chip.adc.poweredAt += delta;
  }
  // The crystal's start-up with DLY, else the short delay.
  chip.cycles += (chip.registers[kOption] & kDly) ? kStopDelayCycles : kShortStopDelayCycles;
  ScheduleTimer(chip);
  if (chip.cycles >= chip.timerEvent) AdvanceTimer(chip);
}

void DriveReset(Chip& chip, bool level) {
  Interrupts& in = chip.interrupts;
  if (chip.ports.reset == level) return;
  chip.ports.reset = level;
  if (!level) {
    // Held until the pin rises; a STOP's clocks start again only then.
    in.held = in.waiting = true;
    chip.stopRequested = true;
    return;
  }
  // The stopped oscillator starts again with its delay, as at STOP's other wakes.
  const bool fromStop = in.stopped;
  const uint64_t delay = (chip.registers[kOption] & kDly) ? kStopDelayCycles : kShortStopDelayCycles;
  in.held = false;
  const bool bootstrap = chip.registers[kHprio] & kSmod;
  ResetForVector(chip, Source::Reset);
  if (bootstrap) {
    // The bootstrap ROM is not simulated: it is taken to have set up the SCI
    // and received the break again, as at the start of an internal run.
    chip.registers[kBaud] = 0x33;
    chip.registers[kSccr2] = kTe | kRe;
    chip.cpu.sp = 0x00FF;
    chip.cpu.pc = kInternalEepromBase;
  }
  if (fromStop) chip.cycles += delay;
}

void WaitInStop(Chip& chip, uint64_t limit) {
  if (chip.interrupts.held) {
    // Only the pins file can raise RESET again.
    const uint64_t target = std::min(limit, chip.interrupts.stopped ? chip.timerEvent : UINT64_MAX);
    if (!chip.stimulusLeft || target == UINT64_MAX) {
      chip.interrupts.held = chip.interrupts.stopped = chip.interrupts.waiting = false;
      chip.halt = Halt::Stop;
      chip.stopRequested = true;
      return;
    }
    if (target > chip.cycles) chip.cycles = target;
    return;
  }
  const bool xirq = !chip.ports.xirq;
  const bool irq = IrqAsserted(chip) && !(chip.cpu.ccr & kFlagI);
  if (xirq || irq) {
    RestartClocks(chip);
    // XIRQ while X is set: on after the STOP without an interrupt.
    ServeInterrupt(chip);
    return;
  }
  // Only the pins can wake the chip (or reset it).
  const uint64_t target = std::min(limit, chip.timerEvent);
  if (!chip.stimulusLeft || target == UINT64_MAX) {
    chip.interrupts.stopped = chip.interrupts.waiting = false;
    chip.halt = Halt::Stop;
    chip.stopRequested = true;
    return;
  }
  if (target > chip.cycles) chip.cycles = target;
  if (chip.cycles >= chip.timerEvent) AdvanceTimer(chip);
}

void NoteReturn(Chip& chip) {
  Interrupts& in = chip.interrupts;
  if (in.depth == 0) return;
  --in.depth;
  LogServing(chip, chip.cycles);
}

}  // namespace zqsim

#include "chip/sci.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "chip/ports.h"

namespace zqsim {
namespace {

constexpr unsigned kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
// A UART samples in the middle of each bit: over ten bits a few percent of
// speed difference still reads right, more garbles the character.
constexpr double kRateTolerance = 0.03;
// A character at another speed than the one before it means that the far end
// has reopened its port, which it does only after its last character left;
// reconfiguring a PC serial port takes far longer than this.
constexpr uint64_t kSpeedChangeGapCycles = 40'000;

std::string RateText(double rate) { return std::to_string(static_cast<long>(std::lround(rate))); }

uint64_t ChipCharacterCycles(const Chip& chip) {
  return CharacterCycles(BaudRate(chip.registers[kBaud]));
}

const LineCharacter& QueueFront(const Chip& chip) { return chip.sci.queue[chip.sci.queueHead]; }

void PopQueue(Chip& chip) {
  chip.sci.queueHead = (chip.sci.queueHead + 1) % kLineQueueSize;
  --chip.sci.queueSize;
}

void StartReceiving(Chip& chip) {
  Sci& sci = chip.sci;
  if (sci.receiving || sci.queueSize == 0) return;
  const LineCharacter& c = QueueFront(chip);
  const uint64_t start =
      std::max(c.readAt, sci.lineFreeAt + (c.afterReopen ? kSpeedChangeGapCycles : 0));
  // A far end of unknown speed is timed at the chip's rate; the receiver garbles it.
  const double baud = c.baud != 0 && !c.followsBaud ? c.baud : BaudRate(chip.registers[kBaud]);
  sci.receiving = true;
  sci.receiveStartedAt = start;
  sci.receiveDoneAt = start + CharacterCycles(baud);
  // A program sets BAUD just after its receiver is on (or after the reset that
  // left the bootstrap ROM's receiver on): the input's far end looks again
  // after the shortest character.
  if (c.followsBaud) sci.receiveDoneAt = std::min(sci.receiveDoneAt, start + CharacterCycles(BaudRate(0x00)));
  // A character that starts a whole character time after the last one ended
  // found the line idle first.
  if (sci.idleAt != 0 && start >= sci.idleAt) chip.registers[kScsr] |= kIdle;
  sci.idleAt = 0;
  LogChange(chip, Signal::RxdCharacter, c.value, start, static_cast<uint32_t>(CharacterCycles(baud) / 10));
}

// The input's far end follows BAUD: a character on its way when the program
// changes BAUD takes one character time at the new rate from its start (or
// ends now when that is already over). True when it is not due yet.
bool FollowBaud(Chip& chip) {
  Sci& sci = chip.sci;
  LineCharacter& c = sci.queue[sci.queueHead];
  if (!c.followsBaud) return false;
  const double rate = BaudRate(chip.registers[kBaud]);
  c.baud = static_cast<uint32_t>(std::lround(rate));
  const uint64_t end = sci.receiveStartedAt + CharacterCycles(rate);
  if (end <= chip.cycles || end == sci.receiveDoneAt) return false;
  sci.receiveDoneAt = end;
  return true;
}

void FinishReceiving(Chip& chip) {
  Sci& sci = chip.sci;
  const LineCharacter c = QueueFront(chip);
  PopQueue(chip);
  sci.receiving = false;
  sci.lineFreeAt = sci.receiveDoneAt;
  uint8_t& scsr = chip.registers[kScsr];
  if (!(chip.registers[kSccr2] & kRe)) {
    ReportFault(chip, "character arrived with the receiver off: lost");
    return;
  }
  if (scsr & kRdrf) {
    scsr |= kOr;
    ReportFault(chip, "overrun: a character arrived before the last one was read");
    return;
  }
  const double rate = BaudRate(chip.registers[kBaud]);
  uint8_t value = c.value;
  if (!RatesMatch(rate, c.baud)) {
    const std::string speed = c.baud != 0 ? std::to_string(c.baud) + " baud" : "an unknown speed";
    ReportFault(chip, "character sent at " + speed + " while BAUD gives " + RateText(rate) + " baud: garbled");
    value = GarbledCharacter(value);
    scsr |= kFe;
  }
  sci.receiveData = value;
  scsr |= kRdrf;
  ++sci.receivedCount;
  if (chip.application) sci.idleAt = sci.receiveDoneAt + CharacterCycles(rate);
}

void StartShifting(Chip& chip, uint8_t value) {
  Sci& sci = chip.sci;
  sci.shifting = true;
  sci.shiftData = value;
  sci.shiftDoneAt = chip.cycles + ChipCharacterCycles(chip);
  chip.registers[kScsr] &= ~kTc;
  LogChange(chip, Signal::TxdCharacter, value, chip.cycles, static_cast<uint32_t>(ChipCharacterCycles(chip) / 10));
}

void FinishShifting(Chip& chip) {
  Sci& sci = chip.sci;
  sci.shifting = false;
  if (sci.sentSize < sci.sent.size()) sci.sent[sci.sentSize++] = sci.shiftData;
  if (sci.bufferFull) {
    sci.bufferFull = false;
    StartShifting(chip, sci.bufferData);
    chip.registers[kScsr] |= kTdre;
  } else {
    chip.registers[kScsr] |= kTc;
  }
}

void ScheduleNextEvent(Chip& chip) {
  const Sci& sci = chip.sci;
  uint64_t next = UINT64_MAX;
  if (sci.receiving) next = std::min(next, sci.receiveDoneAt);
  if (sci.shifting) next = std::min(next, sci.shiftDoneAt);
  if (sci.idleAt != 0) next = std::min(next, sci.idleAt);
  chip.nextEvent = next;
}

}  // namespace

// It samples the wrong bits; any fixed scramble shows the effect.
uint8_t GarbledCharacter(uint8_t value) { return static_cast<uint8_t>((value >> 1) ^ 0xA5); }

double BaudRate(uint8_t baud) {
  constexpr int kPrescale[4] = {1, 3, 4, 13};
  const int scp = (baud >> 4) & 3;
  const int scr = baud & 7;
  return static_cast<double>(kEClockHz) / (16.0 * kPrescale[scp] * (1 << scr));
}

uint64_t CharacterCycles(double baud) {
  if (!(baud >= 1.0)) baud = 1.0;
  return static_cast<uint64_t>(std::lround(kBitsPerCharacter * static_cast<double>(kEClockHz) / baud));
}

bool RatesMatch(double chipRate, uint32_t lineBaud) {
  return lineBaud > 0 && std::fabs(chipRate - lineBaud) <= kRateTolerance * lineBaud;
}

size_t LineQueueSpace(const Chip& chip) { return kLineQueueSize - chip.sci.queueSize; }

bool QueueLineCharacter(Chip& chip, uint8_t value, uint32_t lineBaud) {
  Sci& sci = chip.sci;
  if (sci.queueSize == kLineQueueSize) return false;
  const bool reopened = sci.lastBaud != 0 && sci.lastBaud != lineBaud;
  sci.queue[(sci.queueHead + sci.queueSize) % kLineQueueSize] = {value, lineBaud, chip.cycles, reopened};
  sci.lastBaud = lineBaud;
  ++sci.queueSize;
  StartReceiving(chip);
  ScheduleNextEvent(chip);
  return true;
}

bool QueueInputCharacter(Chip& chip, uint8_t value) {
  Sci& sci = chip.sci;
  if (sci.queueSize == kLineQueueSize) return false;
  LineCharacter c{value, static_cast<uint32_t>(std::lround(BaudRate(chip.registers[kBaud]))), chip.cycles, false};
  c.followsBaud = true;
  sci.queue[(sci.queueHead + sci.queueSize) % kLineQueueSize] = c;
  ++sci.queueSize;
  StartReceiving(chip);
  ScheduleNextEvent(chip);
  return true;
}

void AdvanceSci(Chip& chip) {
  Sci& sci = chip.sci;
  for (;;) {
    if (sci.receiving && sci.receiveDoneAt <= chip.cycles) {
      if (FollowBaud(chip)) continue;
      FinishReceiving(chip);
      StartReceiving(chip);
    } else if (sci.shifting && sci.shiftDoneAt <= chip.cycles) {
      FinishShifting(chip);
    } else if (sci.idleAt != 0 && sci.idleAt <= chip.cycles && !sci.receiving) {
      chip.registers[kScsr] |= kIdle;
      sci.idleAt = 0;
    } else {
      break;
    }
  }
  ScheduleNextEvent(chip);
}

bool SciIdle(const Chip& chip) {
  const Sci& sci = chip.sci;
  return !sci.receiving && sci.queueSize == 0 && !sci.shifting && sci.idleAt == 0;
}

uint8_t ReadScsr(Chip& chip) { return chip.registers[kScsr]; }

uint8_t ReadScdr(Chip& chip) {
  chip.registers[kScsr] &= ~(kRdrf | kIdle | kOr | kNf | kFe);
  return chip.sci.receiveData;
}

void WriteScdr(Chip& chip, uint8_t value) {
  Sci& sci = chip.sci;
  if (!(chip.registers[kSccr2] & kTe)) {
    ReportFault(chip, "SCDR written with the transmitter off: character lost");
    return;
  }
  if (!sci.shifting) {
    StartShifting(chip, value);
  } else if (!sci.bufferFull) {
    sci.bufferFull = true;
    sci.bufferData = value;
    chip.registers[kScsr] &= ~kTdre;
  } else {
    ReportFault(chip, "SCDR written while TDRE was clear: the waiting character was lost");
    sci.bufferData = value;
  }
  ScheduleNextEvent(chip);
}

size_t TakeSentCharacters(Chip& chip, uint8_t* out, size_t capacity) {
  Sci& sci = chip.sci;
  const size_t n = std::min(capacity, sci.sentSize);
  std::copy_n(sci.sent.begin(), n, out);
  std::copy(sci.sent.begin() + n, sci.sent.begin() + sci.sentSize, sci.sent.begin());
  sci.sentSize -= n;
  return n;
}

}  // namespace zqsim

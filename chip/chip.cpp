/*
 * Keeps the chip's records: the fault list, the stack of calls under way, and the state after
 * reset. ReportFault and NoteCall both write into arrays of fixed size, but a full fault list
 * refuses new texts while a full call stack forgets its outermost frame.
 */
#include "chip/chip.h"

#include <algorithm>

#include "common/hex_text.h"
#include "chip/application.h"
#include "chip/memory_map.h"
#include "chip/probe.h"

namespace zqsim {

std::string Address(uint16_t value) { return HexByteText(value, 4); }

std::string HexByteText(uint16_t value, int digits) {
  std::string text(1, '$');
  text += zq::HexText(value, digits);
  return text;
}

void ReportFault(Chip& chip, std::string text) {
  // The probe hears of each occurrence, repeated or not.
  if (chip.probe != nullptr) NoteFault(chip, text);
  FaultList& list = chip.faults;
  // Three faults with one text give a total of 3, but one row with a count of 3.
  ++list.total;
  for (size_t i = 0; i < list.size; ++i) {
    if (list.entries[i].text == text) {
      ++list.entries[i].count;
      return;
    }
  }
  if (list.size == kFaultCapacity) {
    ++list.dropped;
    return;
  }
  list.entries[list.size++] = {chip.cycles, chip.instructionPc, 1, std::move(text)};
}

void NoteCall(Chip& chip, uint16_t site, uint16_t pushed, int source) {
  CallStack& calls = chip.calls;
  // Frames above SP from before this push have returned, or the stack was moved.
  const unsigned before = chip.cpu.sp + pushed;
  while (calls.size > 0 && calls.frames[calls.size - 1].sp < before) --calls.size;
  if (calls.size == kCallCapacity) {
    std::copy(calls.frames.begin() + 1, calls.frames.end(), calls.frames.begin());
    --calls.size;
  }
  // The pops above keep nested calls: with SP at $FD, a call pushes to $FB, and the outer frame's
  // $FD is not below $FB + 2. After a return to $FF, the same frame is below $FD + 2 and goes.
  calls.frames[calls.size++] = {chip.cpu.sp, site, chip.cpu.pc, source >= 0, static_cast<uint8_t>(source < 0 ? 0 : source)};
}

size_t LiveCalls(const Chip& chip) {
  size_t live = chip.calls.size;
  while (live > 0 && chip.calls.frames[live - 1].sp < chip.cpu.sp) --live;
  return live;
}

void ResetChip(Chip& chip) {
  chip.cpu = Registers{};
  chip.ram.fill(0);
  chip.registers.fill(0);
  chip.registers[kHprio] = kHprioBootstrap;
  chip.registers[kBprot] = 0x1F;
  // The bootstrap ROM has set up the SCI: 1200 baud, 8 data bits, both directions.
  chip.registers[kBaud] = 0x33;
  chip.registers[kSccr2] = kTe | kRe;
  chip.registers[kScsr] = kTdre | kTc;
  chip.eeprom.latched = false;
  chip.external.busyUntil = 0;
  chip.sci = Sci{};
  chip.boot = Bootstrap{};
  chip.running = false;
  chip.expanded = false;
  chip.halt = Halt::None;
  chip.stopRequested = false;
  chip.waitingForLine = false;
  chip.lastPoll = WaitSnapshot{};
  // No SCI event is due until something is queued or sent.
  chip.nextEvent = UINT64_MAX;
  chip.application = false;
  chip.calls.size = 0;
  MapPlainPages(chip);
  ResetUnits(chip);
}

}  // namespace zqsim

/*
 * Decides whether the run stops and records the first reason found. Address and stepping stops are
 * tested before an instruction, in StopsBeforeSlow; watchpoints and faults turn up while one runs,
 * so they only request the stop. AttachProbe has to follow changes to the breakpoints or stepping
 * fields, and MarkWatched has to come before it when watchpoints change, since the direct RAM
 * limit is read from the watched set.
 */
#include "chip/probe.h"

#include <bit>

#include "chip/memory_map.h"

namespace zqsim {

const AddressSet kEveryAddress = [] {
  AddressSet every;
  every.words.fill(~uint64_t{0});
  return every;
}();

bool AddressSet::Any() const {
  for (uint64_t w : words)
    if (w != 0) return true;
  return false;
}

size_t AddressSet::Count() const {
  size_t n = 0;
  for (uint64_t w : words) n += static_cast<size_t>(std::popcount(w));
  return n;
}

namespace {

// What the instruction loop looks at before each instruction.
void Look(Chip& chip, const Probe& p) { chip.looks = (p.stepping ? kEveryAddress : p.breaks).words.data(); }

bool Stop(Chip& chip, Probe& probe, StopReason reason) {
  probe.stopped = true;
  probe.reason = reason;
  chip.stopRequested = true;
  return true;
}

// Looks at every instruction boundary: an instruction ran at the depth
// wanted when the count moved on since a look at that depth.
bool PastOneInstruction(const Chip& chip, Probe& p) {
  const bool ok = LiveCalls(chip) <= p.overDepth;
  // Stepping over a call at depth 1, the call instruction sets overRan, but the depth is then 2,
  // so the stop waits for the return. If an interrupt raises the depth first, its handler's
  // instructions do not count, as overLastOk is false during them.
  if (chip.instructions > p.overLastCount && p.overLastOk) p.overRan = true;
  p.overLastCount = chip.instructions;
  p.overLastOk = ok;
  return p.overRan && ok;
}

bool AtNextLine(const Chip& chip, const Probe& p) {
  const uint16_t pc = chip.cpu.pc;
  if (p.lineStarts == nullptr || !(*p.lineStarts)[pc]) return false;
  // A jump back within the current line is no new line, so a loop on one line does not stop at
  // each pass.
  if (pc >= p.lineLow && pc <= p.lineHigh) return false;
  return p.lineDepth < 0 || LiveCalls(chip) <= static_cast<size_t>(p.lineDepth);
}

}  // namespace

bool Probe::Active() const { return breaks.Any() || watchCount > 0 || Stepping() || stopOnFault; }

void Probe::ClearStepping() {
  stopAtFirst = untilSet = overSet = finishSet = lineSet = resuming = stepping = false;
}

void Probe::MarkWatched() {
  watched.reset();
  watchedPages.reset();
  // The address counter is wider than 16 bits, so a range ending at 0xFFFF still ends. A range
  // with low above high marks nothing.
  for (int i = 0; i < watchCount; ++i)
    for (unsigned a = watches[i].low; a <= watches[i].high; ++a) {
      watched[a] = true;
      if (watches[i].read) watchedPages[a >> 8] = true;
    }
}

uint16_t DirectRamEnd(const Probe& probe) {
  for (uint16_t a = 0; a < kRamSize; ++a)
    if (probe.watched[a]) return a;
  return kRamSize;
}

bool StopsBeforeSlow(Chip& chip) {
  Probe& p = *chip.probe;
  if (p.stopped) return true;
  const Registers& r = chip.cpu;
  // Lets one instruction run before any stop is tested, stopAtFirst included, which makes a single
  // step. Recomputing stepping puts chip.looks back on the breakpoints alone when no stepping stop
  // is set.
  if (p.resuming) {
    p.resuming = false;
    p.overLastCount = chip.instructions;
    p.overLastOk = true;
    p.overRan = false;
    p.stepping = p.Stepping();
    Look(chip, p);
    MapFetchPages(chip);
    return false;
  }
  if (p.stopAtFirst) return Stop(chip, p, StopReason::First);
  if (p.breaks[r.pc]) return Stop(chip, p, StopReason::Breakpoint);
  if (p.untilSet && r.pc == p.untilAddress) return Stop(chip, p, StopReason::Until);
  if (p.overSet && PastOneInstruction(chip, p)) return Stop(chip, p, StopReason::Next);
  // A return pops the frame: SP rises above where it stood in the subroutine.
  if (p.finishSet && r.sp > p.finishSp) return Stop(chip, p, StopReason::Finish);
  if (p.lineSet && AtNextLine(chip, p)) return Stop(chip, p, StopReason::Line);
  return false;
}

void NoteFault(Chip& chip, const std::string& text) {
  Probe& p = *chip.probe;
  // A stop already recorded in this instruction keeps its reason.
  if (!p.stopOnFault || p.stopped) return;
  p.faultText = text;
  Stop(chip, p, StopReason::Fault);
}

void NoteAccess(Chip& chip, uint16_t address, bool write, uint8_t value) {
  Probe& p = *chip.probe;
  if (p.stopped || !p.watched[address]) return;
  for (int i = 0; i < p.watchCount; ++i) {
    const Watchpoint& w = p.watches[i];
    // The watched set does not tell reads from writes, so the direction is checked here; of
    // overlapping watchpoints the lowest index wins.
    if (address < w.low || address > w.high || !(write ? w.write : w.read)) continue;
    p.watchIndex = i;
    p.accessAddress = address;
    p.accessWrite = write;
    // For a write this is the old byte only if the call comes before the store.
    p.oldValue = PeekByte(chip, address);
    p.newValue = write ? value : p.oldValue;
    Stop(chip, p, StopReason::Watchpoint);
    return;
  }
}

void AttachProbe(Chip& chip, Probe& probe) {
  probe.stepping = probe.Stepping() || probe.resuming;
  chip.probe = probe.Active() ? &probe : nullptr;
  Look(chip, probe);
  // A lowest watched RAM address of 0x40 leaves 0x00 to 0x3F on the direct path.
  chip.directRamEnd = chip.probe != nullptr ? DirectRamEnd(probe) : kRamSize;
  MapPlainPages(chip);
}

}  // namespace zqsim

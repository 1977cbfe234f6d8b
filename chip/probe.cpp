#include "chip/probe.h"

#include "chip/memory_map.h"

namespace zqsim {
namespace {

bool Stop(Chip& chip, Probe& probe, StopReason reason) {
  probe.stopped = true;
  probe.reason = reason;
  chip.stopRequested = true;
  return true;
}

}  // namespace

bool Probe::Active() const {
  return breaks.any() || watchCount > 0 || stopAtFirst || untilSet || nextSet || finishSet;
}

void Probe::ClearStepping() {
  stopAtFirst = untilSet = nextSet = finishSet = resuming = stepping = false;
}

bool StopsBeforeSlow(Chip& chip) {
  Probe& p = *chip.probe;
  if (p.stopped) return true;
  const Registers& r = chip.cpu;
  if (p.resuming) {
    p.resuming = false;
    p.stepping = p.stopAtFirst || p.untilSet || p.nextSet || p.finishSet;
    return false;
  }
  if (p.stopAtFirst) return Stop(chip, p, StopReason::First);
  if (p.breaks[r.pc]) return Stop(chip, p, StopReason::Breakpoint);
  if (p.untilSet && r.pc == p.untilAddress) return Stop(chip, p, StopReason::Until);
  if (p.nextSet && r.pc == p.nextAddress && r.sp >= p.nextSp) return Stop(chip, p, StopReason::Next);
  // A return pops the frame: SP rises above where it stood in the subroutine.
  if (p.finishSet && r.sp > p.finishSp) return Stop(chip, p, StopReason::Finish);
  return false;
}

void NoteAccess(Chip& chip, uint16_t address, bool write) {
  Probe& p = *chip.probe;
  if (p.stopped) return;
  for (int i = 0; i < p.watchCount; ++i) {
    const Watchpoint& w = p.watches[i];
    if (address < w.low || address > w.high || !(write ? w.write : w.read)) continue;
    p.watchIndex = i;
    p.accessAddress = address;
    p.accessWrite = write;
    Stop(chip, p, StopReason::Watchpoint);
    return;
  }
}

void AttachProbe(Chip& chip, Probe& probe) {
  probe.stepping = probe.stopAtFirst || probe.untilSet || probe.nextSet || probe.finishSet || probe.resuming;
  chip.probe = probe.Active() ? &probe : nullptr;
  chip.directRamEnd = probe.watchCount > 0 ? 0 : kRamSize;
  MapPlainPages(chip);
}

}  // namespace zqsim

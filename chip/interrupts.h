#pragma once
// The interrupt logic: every source of the vector table with its flag and
// enable, the priority among them, the I and X masks, entry with the nine
// stacked bytes, RTI, and WAI's wait.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// E cycles from an interrupt to the handler's first instruction.
constexpr uint64_t kInterruptEntryCycles = 12;
/// The same when the CPU waits in WAI, which has stacked already: the vector fetch.
constexpr uint64_t kWakeCycles = 3;

/// Looks at every flag, enable and pin again; to be called after each change of one.
void UpdateInterrupts(Chip& chip);

/// Takes the highest pending interrupt that the masks let through, ending a
/// WAI; false when there is none.
bool ServeInterrupt(Chip& chip);

/// Stacks the nine bytes and fetches `source`'s vector (SWI, the illegal
/// opcode trap). Sets I, and X too for XIRQ. A vector where no memory is halts.
void EnterInterrupt(Chip& chip, Source source);

/// The vector's address for `source` in the current mode (the bootstrap ROM's
/// page in the special modes).
uint16_t VectorAddress(const Chip& chip, Source source);

/// WAI has stacked: the CPU now waits for an interrupt.
void BeginWait(Chip& chip);

/// Lets time pass in WAI up to the earlier of `limit` and the timer's next
/// event; halts the chip cleanly when nothing can wake it any more.
void WaitForInterrupt(Chip& chip, uint64_t limit);

/// True when some source could still interrupt a waiting CPU (with
/// `countLine` false: without a character from the line).
bool CanWake(const Chip& chip, bool countLine = true);

/// E cycles from a wake out of STOP to the next instruction, with DLY and without.
constexpr uint64_t kStopDelayCycles = 4064;
constexpr uint64_t kShortStopDelayCycles = 4;

/// STOP with S clear in an application: the clocks stop (with CME set the
/// clock monitor resets the chip instead).
void BeginStop(Chip& chip);

/// Lets time pass in STOP up to `limit` or until XIRQ, or IRQ with I clear,
/// is low: then the clocks start again after the delay that DLY chooses, and
/// the interrupt is taken (XIRQ with X set: the program goes on after the
/// STOP). Halts cleanly when the pins can change no more.
void WaitInStop(Chip& chip, uint64_t limit);

/// The outside drives RESET: low holds the chip, the rise resets it through
/// $FFFE (in bootstrap mode: the program in the internal EEPROM again) and
/// ends a STOP after DLY's delay.
void DriveReset(Chip& chip, bool level);

/// RTI has pulled the registers: the innermost interrupt is over.
void NoteReturn(Chip& chip);

/// "OC2", "SCI", ... for the report.
const char* SourceName(Source source);

}  // namespace zqsim

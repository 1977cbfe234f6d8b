#pragma once
// What the debugger watches while the chip runs: breakpoints on instruction
// addresses, watchpoints on reads and writes, and the stops of stepping
// (over a call, out of a subroutine, to an address, to the next source
// line). The chip calls in here only while chip.probe is set.
#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "chip/chip.h"

namespace zqsim {

constexpr int kBreakpointCapacity = 256;
constexpr int kWatchpointCapacity = 32;

enum class StopReason : uint8_t { None, Breakpoint, Watchpoint, Until, Next, Finish, First, Line, Fault };

struct Watchpoint {
  uint16_t low = 0, high = 0;
  bool read = false, write = false;
};

/// A set of addresses as 1024 words of bits, which the instruction loop
/// tests through a pointer (Chip::looks).
struct AddressSet {
  std::array<uint64_t, 0x10000 / 64> words{};
  bool operator[](uint16_t a) const { return (words[a >> 6] >> (a & 63)) & 1; }
  void Set(uint16_t a) { words[a >> 6] |= uint64_t{1} << (a & 63); }
  void Reset() { words.fill(0); }
  bool Any() const;
  size_t Count() const;
};

/// Every address: while stepping, each instruction takes the slow look.
extern const AddressSet kEveryAddress;

struct Probe {
  AddressSet breaks;  // addresses with a breakpoint
  int watchCount = 0;
  std::array<Watchpoint, kWatchpointCapacity> watches;
  // Every address some watchpoint covers, and the pages a watchpoint on
  // reads covers: only reads there take the slow way through the memory map
  // (writes above DirectRamEnd always do).
  std::bitset<0x10000> watched;
  std::bitset<256> watchedPages;

  // The stepping stops of the command in progress.
  bool stopAtFirst = false;     // before the next instruction, whatever it is
  bool untilSet = false;        // before the instruction at untilAddress
  uint16_t untilAddress = 0;
  // After an instruction ran with at most overDepth calls under way, once
  // that many are under way again: one instruction with the calls and the
  // interrupts it led to run whole (an interrupt taken before it too).
  bool overSet = false;
  size_t overDepth = 0;
  uint64_t overLastCount = 0;   // chip.instructions at the last look
  bool overLastOk = false;      // at most overDepth calls then
  bool overRan = false;         // an instruction ran at that depth
  bool finishSet = false;       // SP above finishSp: the subroutine returned
  uint16_t finishSp = 0;
  // At an address of lineStarts outside lineLow..lineHigh, with at most
  // lineDepth calls under way (−1: any): the next source line.
  bool lineSet = false;
  const std::bitset<0x10000>* lineStarts = nullptr;
  uint16_t lineLow = 0, lineHigh = 0;
  int lineDepth = -1;
  bool resuming = false;        // the first instruction runs even on a breakpoint
  bool stepping = false;        // any of the above: every instruction takes the slow look
  // A fault the chip reports, or a trap that tells of one (an illegal opcode
  // under --run, a COP reset), stops the run after its instruction.
  bool stopOnFault = false;

  // Why the run stopped.
  bool stopped = false;
  StopReason reason = StopReason::None;
  int watchIndex = -1;
  uint16_t accessAddress = 0;
  bool accessWrite = false;
  uint8_t oldValue = 0, newValue = 0;  // the byte before and after the access
  std::string faultText;               // the fault that stopped it

  bool Active() const;
  bool Stepping() const { return stopAtFirst || untilSet || overSet || finishSet || lineSet; }
  void ClearStepping();
  /// Sets `watched` and `watchedPages` (of reads) from the watchpoints.
  void MarkWatched();
};

/// StopsBefore when a stepping stop or a breakpoint may apply.
bool StopsBeforeSlow(Chip& chip);

/// Before each instruction: true (and the probe stopped) when it must not run.
/// Inline, so that an instruction without a breakpoint costs a bit test in
/// chip.looks (the breakpoints, or every address while stepping).
inline bool StopsBefore(Chip& chip) {
  const uint16_t pc = chip.cpu.pc;
  if (!((chip.looks[pc >> 6] >> (pc & 63)) & 1)) [[likely]] return false;
  return StopsBeforeSlow(chip);
}

/// A read or write of `address` (writing `value`) by the instruction running:
/// a watchpoint on it stops the run after that instruction.
void NoteAccess(Chip& chip, uint16_t address, bool write, uint8_t value);

/// A fault of the instruction running (`text` says what): with stopOnFault
/// the run stops after that instruction.
void NoteFault(Chip& chip, const std::string& text);

/// Puts the probe on the chip when it has anything to watch, else takes it off.
void AttachProbe(Chip& chip, Probe& probe);

/// The lowest RAM address a watchpoint covers (kRamSize when none): accesses
/// below it go straight to RAM.
uint16_t DirectRamEnd(const Probe& probe);

}  // namespace zqsim

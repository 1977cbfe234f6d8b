#pragma once
// The debugger core that the terminal monitor and the debug adapter share:
// breakpoints on addresses and source lines with conditions and hit counts,
// watchpoints, stepping by instruction and by source line, continue, until,
// pause, going back (by instruction, by line, to the previous stop), the call
// stack, and names and source lines for addresses.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/probe.h"
#include "debugger/history.h"
#include "debugger/source_map.h"
#include "debugger/target.h"
#include "disassembler/symbol_file.h"

namespace zqdbg {

/// Why the chip stands where it stands after a command.
enum class StopKind : uint8_t {
  Entry,       // before the first instruction
  Step,        // the step asked for is done
  Breakpoint,
  Watchpoint,
  Until,       // at the address of until
  Pause,       // Pause() or Ctrl-C
  Back,        // went back
  Ended,       // the run ended (halt, the loader's session, --time, --steps): see `end`
  Refused,     // nothing ran: see `error`
  Fault,       // after the instruction of a fault the chip reported (see StopOnFaults)
};

struct StopInfo {
  StopKind kind = StopKind::Entry;
  RunEnd end = RunEnd::Stopped;  // how the last part of the run ended
  int item = 0;                  // the breakpoint's or watchpoint's number
  // A watchpoint's access: the instruction that made it, the address, the byte before and after.
  uint16_t accessPc = 0, accessAddress = 0;
  bool accessWrite = false;
  uint8_t oldValue = 0, newValue = 0;
  std::string text;   // how the monitor says it ("breakpoint 2", "next", ...)
  std::string error;  // for Refused
};

/// A breakpoint or watchpoint; both count from 1 in one sequence.
struct Item {
  int number = 0;
  bool watch = false;
  std::vector<uint16_t> addresses;  // a breakpoint's: one, or each expansion of a macro line
  uint16_t low = 0, high = 0;       // a watchpoint's range
  bool read = false, write = false;
  std::string condition;            // a zqtran expression with comparisons; empty: always
  uint64_t hitCount = 0;            // stops from this hit on (0: every hit)
  uint64_t hits = 0;
  std::string file;                 // a line breakpoint's source, else empty
  uint32_t line = 0;
  bool deleted = false;
};

/// One call under way, innermost first in CallStack().
struct Frame {
  uint16_t pc = 0;         // where the frame stands: the PC for the innermost, else the return address
  uint16_t entry = 0;      // where the call or the interrupt went
  bool interrupt = false;  // entered by an interrupt (else JSR/BSR, or the outermost)
  std::string source;      // the interrupt's name ("RTI", "SCI", ...)
  SourcePlace place;       // the source line of pc, when known
};

/// Memory as the chip holds it, without the side effects of a CPU write;
/// false where there is no memory.
bool WriteMemory(zqsim::Chip& chip, uint16_t address, uint8_t value);

class Debugger {
 public:
  explicit Debugger(Target& target);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  /// The chip being debugged.
  zqsim::Chip& Simulated() { return target_.Simulated(); }
  const zqsim::Chip& Simulated() const { return target_.Simulated(); }

  // Names and lines.
  /// Adds names (from a listing or a map file). Labels name addresses before
  /// other names, and only they reach beyond their address as NAME+offset.
  void AddSymbols(const zqdis::SymbolTable& table, bool labels = true);
  /// The user's names first, then the chip's registers ("PORTA", "io.PORTA").
  const zqdis::SymbolTable& TypedNames() const { return typed_; }
  const zqdis::SymbolTable& Symbols() const { return symbols_; }
  /// Names for the disassembler and the trace.
  const zqdis::Names& Names() const;
  /// "NAME", "NAME+$0A", the chip's register name, or "".
  std::string NameOf(uint16_t address) const;
  /// Takes the source lines of the program.
  void SetSourceMap(std::unique_ptr<SourceMap> map);
  /// The source lines, or nullptr before a line table.
  const SourceMap* Lines() const { return lines_.get(); }
  /// The source line of `address` (the macro body's line when `inner`).
  SourcePlace PlaceOf(uint16_t address, bool inner = true) const;
  /// The value of a zqtran expression over registers and symbols ("X+2",
  /// "COUNT", "A=5" gives 1 or 0); false with `error`.
  bool Evaluate(const std::string& expression, uint16_t& value, std::string& error) const;

  // Breakpoints and watchpoints; false with `error`.
  /// A breakpoint at `address`; its number in `number`.
  bool SetBreakpoint(uint16_t address, const std::string& condition, uint64_t hitCount, int& number,
                     std::string& error);
  /// A breakpoint on a source line; `line` moves to the next line with code.
  bool SetLineBreakpoint(const std::string& file, uint32_t& line, const std::string& condition,
                         uint64_t hitCount, int& number, std::string& error);
  /// A watchpoint on reads, writes or both of low..high.
  bool SetWatchpoint(uint16_t low, uint16_t high, bool read, bool write, int& number, std::string& error);
  /// Deletes breakpoint or watchpoint `number`.
  bool Delete(int number, std::string& error);
  /// Every item not deleted, in number order.
  std::vector<const Item*> Items() const;
  /// Item `number`, or nullptr when it was deleted or never was.
  const Item* ItemAt(int number) const;

  // Running. Each returns where the chip stopped and why.
  /// Before the first instruction; once, first.
  StopInfo Start();
  /// To the next breakpoint, watchpoint, pause or the run's end.
  StopInfo Continue();
  /// `count` instructions (into calls).
  StopInfo StepInstruction(uint64_t count = 1);
  /// One instruction, the call or interrupts it leads to (and one due before it) run whole.
  StopInfo StepOverInstruction();
  /// To the next source line, into calls (and interrupt handlers) that have lines.
  StopInfo StepLine();
  /// To the next source line of this routine, calls, interrupts and macro calls run whole.
  StopInfo StepOver();
  /// Until the current subroutine or interrupt handler returns.
  StopInfo StepOut();
  /// To `address`, or an earlier stop.
  StopInfo Until(uint16_t address);
  /// `count` instructions back.
  StopInfo StepBack(uint64_t count = 1);
  /// Back to the start of the line run before this one (over calls when `over`).
  StopInfo StepBackLine(bool over);
  /// Back to the latest breakpoint or watchpoint stop in the history.
  StopInfo ReverseContinue();
  /// Asks a running command to stop; from any thread.
  void Pause();

  /// The calls under way, innermost first, the outermost routine last.
  std::vector<Frame> CallStack() const;
  /// How many instructions can be undone.
  uint64_t HistoryDepth() const { return history_.Depth(Simulated()); }
  /// After the front end changed the chip (registers, memory): the past keeps it.
  void Changed() { history_.Record(Simulated(), true); }
  /// At most this many instructions for one command (the fuzz target's bound).
  void LimitCommands(uint64_t steps) { commandLimit_ = steps; }
  /// Instructions in all before the run is over (--steps).
  void LimitRun(uint64_t steps) { runLimit_ = steps; }
  /// Faults the chip reports, illegal opcodes under --run and COP resets stop the run.
  void StopOnFaults(bool on) { probe_.stopOnFault = on; }
  /// How the run ended, for the end report: Stopped while it can go on.
  RunEnd LastEnd() const { return lastEnd_; }
  /// True when the run is over (--once's session, --time, --steps): only going back goes on.
  bool Over() const { return ended_; }
  /// The history, for the front ends' own looks at the past.
  History& Past() { return history_; }
  /// What the debugger runs.
  Target& Machine() { return target_; }

 private:
  class DebugNames;
  StopInfo Go(uint64_t steps, StopKind stepKind, const std::string& stepText);
  bool Accept(const zqsim::Chip& chip);
  StopInfo Stopped(StopKind stepKind, const std::string& stepText, RunEnd end) const;
  std::string EndText(RunEnd end) const;
  void RebuildBreaks();
  void RebuildTyped();
  void LineRange(uint16_t pc, bool inner, uint16_t& low, uint16_t& high) const;
  StopInfo StepByLine(bool over);
  StopInfo BackTo(uint64_t position, uint16_t pc, StopKind kind, const std::string& text);
  Item* BreakAt(uint16_t address);
  bool AddBreakpoint(Item& item, const std::string& condition, uint64_t hitCount, int& number, std::string& error);

  Target& target_;
  zqsim::Probe probe_;
  History history_;
  zqdis::SymbolTable symbols_, registers_, typed_;
  size_t labels_ = 0;                 // symbols_ begins with its labels
  std::vector<bool> offsetNames_;     // for each of symbols_: may name NAME+offset
  std::unique_ptr<DebugNames> names_;
  std::unique_ptr<SourceMap> lines_;
  std::vector<Item> items_;
  std::vector<int> watchItems_;  // the item number of each of the probe's watchpoints
  RunEnd lastEnd_ = RunEnd::Stopped;
  bool ended_ = false;
  int sessions_ = 0;
  uint64_t commandLimit_ = UINT64_MAX;
  uint64_t runLimit_ = UINT64_MAX;
  std::atomic<bool> pause_{false};
  std::atomic<bool> wakeSent_{false};  // Pause woke the target: its signal is to be taken
};

}  // namespace zqdbg

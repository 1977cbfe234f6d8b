#pragma once
// What the debugger drives: the chip inside zqsim's run loop, and the world
// outside the chip (the pins file, the input file, the line) that going back
// must put back as it was. zqsim provides it; the debugger never looks at the
// program around the chip.
#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/chip.h"
#include "disassembler/decoder.h"

namespace zqdbg {

/// How a part of a run ended.
enum class RunEnd {
  Halted,         // the CPU halted (illegal opcode, STOP, ...)
  StepLimit,      // the instructions asked for (or --steps) have run
  WaitsForLine,   // without a line, the program waits for a character for ever
  SessionEnded,   // --once: the loader closed the line after its session
  Signal,         // interrupted
  Stopped,        // the debugger's breakpoint, watchpoint or stepping stopped it
  TimeLimit,      // --time has passed
};

/// Where the outside world's own files stand: restored with each copy of the chip.
struct OutsidePlace {
  size_t nextPin = 0, nextInput = 0;
  bool inputStarted = false;
};

/// The world outside the chip as going back replays it.
class Outside {
 public:
  virtual ~Outside() = default;
  virtual OutsidePlace Place() const = 0;
  virtual void Restore(const OutsidePlace& place) = 0;
  /// What it does to the chip between instructions (pins due, the next input byte).
  virtual void Serve(zqsim::Chip& chip) = 0;
  /// The cycle of its next change, or UINT64_MAX.
  virtual uint64_t NextChange() const = 0;
};

class History;

/// The chip in its run loop, as zqsim hands it to the debugger.
class Target {
 public:
  virtual ~Target() = default;
  virtual zqsim::Chip& Simulated() = 0;
  /// Once, before the first part: the line attached, the first pins applied.
  virtual void Begin() = 0;
  /// Runs until the chip's probe stops it, `steps` more instructions have
  /// run (StepLimit) or the run ends.
  virtual RunEnd RunPart(uint64_t steps) = 0;
  /// Sessions the loader has ended; a new one started a new program.
  virtual int Sessions() const { return 0; }
  /// The outside world going back must restore, or nullptr.
  virtual Outside* World() { return nullptr; }
  /// Instructions run forward in all (what --steps counts).
  virtual uint64_t Steps() const = 0;
  /// Going back took `count` instructions from the run.
  virtual void WentBack(uint64_t count) = 0;
  /// Characters that arrive on the line from now on go into `history` too.
  virtual void RecordArrivals(History* history) { (void)history; }
  /// One trace line per instruction to `out` (nullptr: off), with `names`;
  /// false when the trace already goes to a file of its own.
  virtual bool TraceTo(std::FILE* out, const zqdis::Names* names) { (void)out, (void)names; return false; }
  /// New names for the trace that is on.
  virtual void NameTrace(const zqdis::Names* names) { (void)names; }
  /// Wakes a RunPart sleeping on the line (a pause from another thread).
  virtual void Wake() {}
  /// True once for each interrupt the user gave (Ctrl-C) since the last look.
  virtual bool TakeInterrupt() { return false; }
  /// True once a signal taken during a run asked zqsim to end (SIGTERM, SIGHUP), not to pause.
  virtual bool EndAsked() const { return false; }
};

}  // namespace zqdbg

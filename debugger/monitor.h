#pragma once
// The monitor of zqsim --monitor, the debugger's terminal front end: it stops
// the chip before its first instruction and then takes commands (breakpoints
// on addresses and source lines, watchpoints, stepping by instruction and by
// line, going back, the call stack, registers, memory, disassembly, the
// source, names, the trace).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debugger/target.h"

namespace zqdbg {

struct MonitorOptions {
  std::string commands;   // --commands FILE; empty: standard input
  int signalFd = -1;      // Ctrl-C arrives here
  // At most this many instructions for one command (the fuzz target's bound).
  uint64_t commandLimit = UINT64_MAX;
  // At most this many instructions in all (--steps), then the run is over.
  uint64_t runLimit = UINT64_MAX;
  std::vector<std::string> symbols;  // --symbols FILE...
  std::string lines;                 // --lines FILE: zqtran's line table
};

/// Runs the monitor until `quit` or the end of its commands; returns how the
/// run ended for the end report (Stopped when the user quit while it could go
/// on). False in `error` for a file of the options that cannot be read.
RunEnd RunMonitor(Target& target, const MonitorOptions& options, std::FILE* out, std::string& error);

}  // namespace zqdbg

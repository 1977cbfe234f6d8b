#pragma once
// The monitor of zqsim --monitor: it stops the chip before its first
// instruction and then takes commands (breakpoints, watchpoints, stepping,
// going back, registers, memory, disassembly, names, the trace).
#include <cstdint>
#include <cstdio>
#include <string>

#include "simulator/simulator.h"

namespace zqsim {

struct MonitorOptions {
  std::string commands;   // --commands FILE; empty: standard input
  int signalFd = -1;      // Ctrl-C arrives here
  // At most this many instructions for one command (the fuzz target's bound).
  uint64_t commandLimit = UINT64_MAX;
};

/// Runs the monitor until `quit` or the end of its commands; returns how the
/// run ended for the end report (Stopped when the user quit).
RunEnd RunMonitor(Simulation& sim, const MonitorOptions& options, std::FILE* out, std::string& error);

}  // namespace zqsim

#pragma once
// The run of the simulated chip: instructions in simulated time, the SCI
// between the chip and its line, sleeping on the line while the program only
// waits for it, the sessions of the loader, the trace and the end report.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "disassembler/decoder.h"
#include "chip/chip.h"
#include "debugger/target.h"
#include "simulator/line.h"
#include "simulator/stimulus.h"
#include "simulator/vcd.h"

namespace zqsim {

constexpr uint64_t kDefaultSteps = 10'000'000;
// How often a running program's line is looked at: 10 ms of simulated time.
constexpr uint64_t kLineCheckCycles = 20'000;

// How a run ended: the debugger's word for it, since it runs the chip in parts.
using RunEnd = zqdbg::RunEnd;

struct Simulation {
  Chip chip;
  Line* line = nullptr;
  bool hasLine = false;         // a pseudo-terminal, not --boot
  std::FILE* trace = nullptr;   // one line per instruction when set
  const zqdis::Names* traceNames = nullptr;  // the monitor's names for the trace
  bool realtime = false;
  bool once = false;
  uint64_t stepLimit = UINT64_MAX;
  uint64_t steps = 0;
  uint64_t nextLineCheck = 0;
  int bootLoads = 0;            // programs started by the bootstrap ROM
  int sessions = 0;             // sessions ended by the loader closing the line
  // Called at the end of every session (the EEPROM files are saved there).
  void (*sessionEnded)(Simulation&, void*) = nullptr;
  void* sessionContext = nullptr;
  // Wall-clock anchor of --realtime.
  std::chrono::steady_clock::time_point wallAnchor;
  uint64_t cycleAnchor = 0;
  // An application program (--run): no sessions, its own end report lines.
  bool application = false;
  uint64_t timeLimit = UINT64_MAX;  // --time in cycles
  Stimulus* stimulus = nullptr;     // --pins and --input
  VcdWriter* vcd = nullptr;         // --vcd
  int signalFd = -1;                // an application without a line: SIGINT, SIGTERM, SIGHUP
};

/// Runs the chip until its run ends (see RunEnd).
RunEnd Run(Simulation& sim);

/// What the start of a run does (the line attached, the first stimulus).
void BeginRun(Simulation& sim);
/// Run without its start and end: the monitor runs the chip in parts (to a stop, a
/// step limit) and calls FinishRun once, when it quits.
RunEnd RunPart(Simulation& sim);
/// What the end of a run does: without a line, the last characters leave.
void FinishRun(Simulation& sim);

/// One trace line: cycles before, address, bytes, disassembly, registers after.
std::string TraceLine(const Chip& chip, uint64_t cyclesBefore, uint16_t address, const std::string& bytes,
                      const std::string& disassembly);

/// The end report: what was loaded and programmed, how the run ended, every fault.
std::string EndReport(const Simulation& sim, RunEnd end, const std::string& loaded);

}  // namespace zqsim

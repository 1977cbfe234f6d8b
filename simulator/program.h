#pragma once
// zqsim from command line to exit status: 0 without a fault, 1 with one,
// 2 for a bad command line or a file that cannot be read or written.
#include <cstdio>
#include <memory>
#include <string>

#include "simulator/command_line.h"
#include "simulator/line.h"
#include "simulator/simulator.h"
#include "simulator/stimulus.h"
#include "simulator/vcd.h"

namespace zqsim {

/// The EEPROM files of a run, saved after each session and at the end.
struct Files {
  const Options* options = nullptr;
  bool saveFailed = false;
  // An S-record file is the program as zqtran wrote it, never overwritten
  // with the memory's bytes.
  bool keepEeprom = false;
  bool keepExternal = false;
};

/// One run of zqsim as its options set it up: the chip and the files and line around it.
struct ProgramRun {
  Options options;
  std::unique_ptr<Simulation> sim;
  Stimulus stimulus;
  VcdWriter vcd;
  std::unique_ptr<Line> line;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace{nullptr, std::fclose};
  Files files;
  int signalFd = -1;
  std::string loaded;    // what the end report says was loaded
  std::string linkText;  // the pseudo-terminal's line for standard output
  bool finished = false;
  int status = 0;
  ~ProgramRun();
};

/// Sets `run` up as `o` says: the EEPROM files (or S-records) read, the
/// chip started, the pins, input, trace and waveform files opened, the line
/// made. What the chip sends without a line goes to `output`, or to standard
/// output when it is null. False with `error` for a file problem.
bool PrepareRun(const Options& o, ProgramRun& run, std::string& error, Line* output = nullptr);

/// Ends `run` once: the waveform finished, the EEPROM files saved; `report`
/// gets the end report. Returns the exit status.
int FinishProgramRun(ProgramRun& run, RunEnd end, std::string& report);

/// Runs zqsim with the command line `argv`; returns the exit status.
int RunProgram(int argc, const char* const* argv);

}  // namespace zqsim

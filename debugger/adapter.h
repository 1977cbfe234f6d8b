#pragma once
// The debug adapter: the debugger's front end for editors, speaking the Debug
// Adapter Protocol on a stream (zqsim's standard input and output, or a TCP
// connection). Requests are read on a thread of their own, so that a pause, or
// a request while the program runs, reaches the run at once; the debugger's
// commands run on the calling thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/target.h"

namespace zqdbg {

class Debugger;

/// What the adapter hears from the program while it runs.
class ProgramOutput {
 public:
  virtual ~ProgramOutput() = default;
  /// Characters the program sent on the SCI.
  virtual void Sent(std::string_view text) = 0;
};

/// The program as launch describes it, in what zqsim's command line says.
struct LaunchSettings {
  std::vector<std::string> options;  // zqsim's options: --run internal, --external PROG.REC, --time 2s, ...
  std::string lineTable;             // zqtran --debug's file, or empty
  std::string symbols;               // a listing or map file, or empty
};

/// What zqsim does for the adapter: sets the chip up as launch asks, runs it
/// in its run loop, and ends the run with the files saved.
class Launcher {
 public:
  virtual ~Launcher() = default;
  /// Sets up the chip, the files and the line as `settings` say, replacing an
  /// earlier launch; SCI output goes to `output`. False with `error`.
  virtual bool Launch(const LaunchSettings& settings, ProgramOutput& output, std::string& error) = 0;
  /// The launched chip in its run loop.
  virtual Target& Machine() = 0;
  /// Ends the launched run: the last output, the waveform, the EEPROM files
  /// saved; `report` gets zqsim's end report. Returns zqsim's exit status.
  virtual int Finish(RunEnd end, std::string& report) = 0;
};

/// Serves one debug session on `inFd` and `outFd` until the client
/// disconnects, the stream breaks or a signal comes on `signalFd` (or −1);
/// returns zqsim's exit status (2 for a broken stream), always after the run
/// was finished and its files saved.
int RunAdapter(Launcher& launcher, int inFd, int outFd, int signalFd);

/// Listens on 127.0.0.1:`port` (0: a free port), tells the port on standard
/// error ("zqsim: debug adapter listening on port N"), and serves the first
/// client that connects. −1 with `error` when it cannot listen.
int RunAdapterOnPort(Launcher& launcher, int port, int signalFd, std::string& error);

}  // namespace zqdbg

#include "simulator/program.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_map.h"
#include "common/version.h"
#include "chip/application.h"
#include "chip/bootstrap.h"
#include "simulator/command_line.h"
#include "simulator/memory_files.h"
#include "simulator/debug_target.h"
#include "chip/ports.h"
#include "simulator/simulator.h"
#include "simulator/spi_files.h"
#include "simulator/dap_launcher.h"

namespace zqsim {
namespace {

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "zqsim: %s\n", message.c_str());
  return kExitUsage;
}

bool SaveEeproms(const Simulation& sim, Files& files) {
  std::string error;
  const Options& o = *files.options;
  bool ok = true;
  if (!o.eeprom.empty() && !files.keepEeprom && !SaveMemoryFile(o.eeprom, sim.chip.eeprom.bytes, error)) ok = false;
  if (!o.external.empty() && !files.keepExternal && !SaveMemoryFile(o.external, sim.chip.external.bytes, error))
    ok = false;
  if (!SaveSpiEeproms(sim.chip, o.spi, error)) ok = false;
  if (!ok) {
    std::fprintf(stderr, "zqsim: %s\n", error.c_str());
    files.saveFailed = true;
  }
  return ok;
}

// The EEPROM files stay current after every session, so that they can be
// read while zqsim waits for the next one.
void OnSessionEnded(Simulation& sim, void* context) {
  Files& files = *static_cast<Files*>(context);
  SaveEeproms(sim, files);
  std::fprintf(stderr, "zqsim: session %d ended; the chip is reset into bootstrap mode\n", sim.sessions);
}

// SIGINT, SIGTERM and SIGHUP end the run cleanly (files saved, report
// written): they arrive on a descriptor that the line's wait watches.
int BlockEndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// The pins file and the input file of an application run.
bool ReadStimulus(const Options& o, Stimulus& stimulus, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!o.pins.empty()) {
    if (!ReadFileBytes(o.pins, bytes, error)) return false;
    std::string what;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!ParsePins(text, stimulus.pins, what)) {
      error = o.pins + " " + what;
      return false;
    }
  }
  if (!o.input.empty() && !ReadFileBytes(o.input, stimulus.input, error)) return false;
  return true;
}

// An EEPROM file: with --run the program starts from it, so it must be there;
// for a board in bootstrap mode a missing file is a new board.
bool LoadEeprom(const Options& o, const std::string& path, uint32_t base, std::span<uint8_t> bytes, bool& keep,
                std::string& error) {
  if (path.empty()) return true;
  MemoryFileKind kind = MemoryFileKind::Missing;
  if (!LoadMemoryFile(path, base, bytes, kind, error)) return false;
  if (kind == MemoryFileKind::Missing && !o.run.empty()) {
    error = "cannot read " + path + ": no such file (--run starts the program from it)";
    return false;
  }
  keep = kind == MemoryFileKind::SRecords;
  return true;
}

// The boot image: a file as srecpack and zqtran's B write it, or S-records
// whose bytes go on the 256 bytes of RAM from $0000, the rest zero.
bool ReadBootImage(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  if (!ReadFileBytes(path, image, error)) return false;
  const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
  if (!LooksLikeSRecords(text)) return true;
  std::vector<uint8_t> ram(kBootImageData, 0x00);
  if (!ReadSRecordImage(text, path, 0x0000, ram, error)) return false;
  image.assign(1, kBootStart);
  image.insert(image.end(), ram.begin(), ram.end());
  return true;
}

std::string StartText(const Chip& chip, const Options& o) {
  if (o.run == "internal") return "application in the internal EEPROM, started at $B600";
  return "application in the external EEPROM, started at " + Address(chip.cpu.pc) + " by the reset vector";
}

}  // namespace

bool PrepareRun(const Options& o, ProgramRun& run, std::string& error, Line* output) {
  run.options = o;
  run.files.options = &run.options;
  run.sim = std::make_unique<Simulation>();
  Simulation& sim = *run.sim;
  ResetChip(sim.chip);
  if (!LoadEeprom(o, o.eeprom, zq::kInternalEepromBase, sim.chip.eeprom.bytes, run.files.keepEeprom, error) ||
      !LoadEeprom(o, o.external, zq::kExternalEepromBase, sim.chip.external.bytes, run.files.keepExternal, error))
    return false;

  if (!o.trace.empty()) {
    run.trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!run.trace) {
      error = "cannot create " + o.trace;
      return false;
    }
    sim.trace = run.trace.get();
  }

  if (!ReadStimulus(o, run.stimulus, error)) return false;
  if (!o.pins.empty() || !o.input.empty()) sim.stimulus = &run.stimulus;
  sim.chip.pinLog.enabled = !o.vcd.empty();
  if (o.timeLimit > 0) sim.timeLimit = o.timeLimit;

  if (!o.run.empty()) {
    sim.application = true;
    sim.chip.config = o.config;
    StartApplication(sim.chip, o.run == "internal" ? StartMode::Internal : StartMode::External);
    if (!AttachSpiDevices(sim.chip, o.spi, error)) return false;
    run.loaded = StartText(sim.chip, o);
  }
  if (!o.run.empty() && o.port.empty()) {
    if (output == nullptr) run.line = std::make_unique<NoLine>(stdout);
    sim.stepLimit = o.steps > 0 ? o.steps : o.timeLimit > 0 ? UINT64_MAX : kDefaultSteps;
    sim.realtime = o.realtime;
    // Ctrl-C ends a long run cleanly too: report, EEPROM files, waveform.
    run.signalFd = BlockEndSignals();
    sim.signalFd = run.signalFd;
  } else if (!o.boot.empty()) {
    std::vector<uint8_t> image;
    if (!ReadBootImage(o.boot, image, error)) return false;
    if (!LoadBootImage(sim.chip, image, error)) {
      error = o.boot + ": " + error;
      return false;
    }
    run.loaded = "boot image " + o.boot + ", " + error;
    error.clear();
    if (output == nullptr) run.line = std::make_unique<NoLine>(stdout);
    sim.stepLimit = o.steps > 0 ? o.steps : kDefaultSteps;
    sim.bootLoads = 1;
  } else {
    run.signalFd = BlockEndSignals();
    PtyLine* pty = PtyLine::Create(o.port, run.signalFd, error);
    if (pty == nullptr) return false;
    run.line.reset(pty);
    output = nullptr;
    sim.hasLine = true;
    sim.once = o.once;
    sim.realtime = o.realtime;
    sim.sessionEnded = OnSessionEnded;
    sim.sessionContext = &run.files;
    run.linkText = "zqsim: pseudo-terminal " + pty->DevicePath() + " linked at " + o.port + "\n";
  }
  sim.line = output != nullptr ? output : run.line.get();

  if (!o.vcd.empty()) {
    RefreshPins(sim.chip, sim.chip.cycles);
    sim.chip.pinLog.size = 0;  // the header holds the levels at the start
    if (!run.vcd.Open(o.vcd, sim.chip, error)) return false;
    sim.vcd = &run.vcd;
  }
  return true;
}

int FinishProgramRun(ProgramRun& run, RunEnd end, std::string& report) {
  if (run.finished) return run.status;
  run.finished = true;
  const Options& o = run.options;
  Simulation& sim = *run.sim;
  std::fflush(stdout);
  const bool vcdWritten = o.vcd.empty() || run.vcd.Finish(sim.chip.cycles);
  if (o.boot.empty() && o.run.empty())
    run.loaded = std::to_string(sim.bootLoads) + " boot image(s) of 256 bytes received, " +
                 std::to_string(sim.sessions) + " session(s) ended";
  const bool saved = SaveEeproms(sim, run.files);
  run.line.reset();
  if (run.signalFd >= 0) close(run.signalFd);
  run.signalFd = -1;
  report = EndReport(sim, end, run.loaded);
  run.status = sim.chip.faults.total > 0 ? kExitFault : 0;
  // A trace cut short by a full disk must not pass for the whole run.
  if (run.trace && (std::fflush(run.trace.get()) != 0 || std::ferror(run.trace.get()) != 0)) {
    report += "zqsim: cannot write " + o.trace + "\n";
    run.status = kExitUsage;
  }
  if (!vcdWritten) {
    report += "zqsim: cannot write " + o.vcd + "\n";
    run.status = kExitUsage;
  }
  if (!saved || run.files.saveFailed) run.status = kExitUsage;
  return run.status;
}

ProgramRun::~ProgramRun() {
  line.reset();
  if (signalFd >= 0) close(signalFd);
}

int RunProgram(int argc, const char* const* argv) {
  std::string error;
  const std::optional<Options> parsed = ParseCommandLine(argc, argv, error);
  if (!parsed) {
    std::fprintf(stderr, "zqsim: %s\n%s", error.c_str(), UsageText());
    return kExitUsage;
  }
  const Options& o = *parsed;
  if (o.help || o.version) {
    std::fputs(o.help ? HelpText() : (zq::VersionLine("zqsim") + "\n").c_str(), stdout);
    return 0;
  }
  if (o.dap || !o.dapPort.empty()) return RunDebugAdapter(o);
  ProgramRun run;
  if (!PrepareRun(o, run, error)) return Fail(error);
  if (!run.linkText.empty()) {
    std::fputs(run.linkText.c_str(), stdout);
    std::fflush(stdout);
  }
  Simulation& sim = *run.sim;
  RunEnd end = RunEnd::Halted;
  if (o.monitor) {
    // Ctrl-C stops the running program; at the prompt it ends zqsim.
    if (run.signalFd < 0) run.signalFd = BlockEndSignals();
    std::string monitorError;
    zqdbg::MonitorOptions options;
    options.commands = o.commands;
    options.signalFd = run.signalFd;
    if (!o.symbols.empty()) options.symbols.push_back(o.symbols);
    options.lines = o.lines;
    // A commands file ends like a run without the monitor: at --steps, or
    // the default of a run without a line when neither it nor --time is given.
    if (o.steps > 0) options.runLimit = o.steps;
    else if (!o.commands.empty() && o.port.empty() && o.timeLimit == 0) options.runLimit = kDefaultSteps;
    end = RunMonitor(sim, options, stdout, monitorError);
    if (!monitorError.empty()) return Fail(monitorError);
    FinishRun(sim);
  } else {
    end = Run(sim);
  }
  std::string report;
  const int status = FinishProgramRun(run, end, report);
  std::fputs(report.c_str(), stderr);
  return status;
}

}  // namespace zqsim

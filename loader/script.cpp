#include "loader/script.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "common/console.h"
#include "common/file_names.h"
#include "common/version.h"
#include "loader/boot_program.h"
#include "loader/clock.h"
#include "loader/command_line.h"
#include "loader/progress_display.h"

namespace zq {
namespace {

constexpr size_t kBootImageSize = 257;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Longer names are cut in the bars, so that a bar keeps to one row.
constexpr size_t kBarNameWidth = 12;
constexpr unsigned kBarLineWidth = 80;

int UsageError(const std::string& error) {
  std::fprintf(stderr, "romput: %s\n%s", error.c_str(), ScriptUsageLine());
  return kExitFailure;
}

int FileError(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return kExitFailure;
}

/// The boot image, read whole and checked: a script sends nothing that is not one.
bool ReadBootImage(const ScriptOptions& options, std::string& image, std::string& error) {
  std::string path = options.BootFile.empty() ? FindBootProgram() : InputPathFor(options.BootFile);
  std::string shown = options.BootFile.empty() ? kBootProgramFile : options.BootFile;
  if (path.empty() || !IsRegularFile(path)) {
    error = "romput: Can't find " + shown;
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "romput: Can't read " + shown;
    return false;
  }
  char buffer[kBootImageSize + 1];
  size_t got = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  image.assign(buffer, got);
  if (image.size() != kBootImageSize || static_cast<uint8_t>(image[0]) != 0xFF) {
    error = "romput: " + shown + " is no boot image (the byte $FF, then 256 bytes)";
    return false;
  }
  return true;
}

/// Short names for the bars: the last part of each device (COM1 as it is), unless two ports share it.
std::vector<std::string> BarNames(const ScriptOptions& options) {
  std::vector<std::string> names;
  for (const std::string& port : options.PortNames) names.push_back(port.substr(port.rfind('/') + 1));
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < names.size(); ++j) {
      if (i != j && names[i] == names[j]) return options.PortNames;
    }
  }
  return names;
}

/// The names of the lines and the table: as the bars', and a COMn with the device it stands for.
std::vector<std::string> LineNames(const ScriptOptions& options, std::vector<std::string> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (options.PortNames[i] != options.Devices[i] && options.PortNames[i].find('/') == std::string::npos)
      names[i] = options.PortNames[i] + " (" + options.Devices[i] + ")";
  }
  return names;
}

/// Everything the sessions write goes through here, a line at a time.
class Output {
 public:
  explicit Output(Console& console) : console_(console) {}
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.Write(text);
    console_.EndLine();
    console_.Flush();
  }
  void Raw(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.Write(text);
    console_.Flush();
  }

 private:
  Console& console_;
  std::mutex mutex_;
};

struct Run {
  ScriptOptions Options;
  std::string BootImage;
  CheckedFile File;
  std::vector<std::string> Names;     // in the lines and the table
  std::vector<std::string> BarNames;  // in the bars, cut to their width
  std::vector<std::unique_ptr<PortProgress>> Progress;
  std::vector<SessionResult> Results;
  std::vector<bool> HasResult;  // Results[port] holds the port's result
  bool Bars = false;
  std::mutex Mutex;
  std::condition_variable Finished;
  size_t FinishedCount = 0;
};

std::string PhaseLine(const Run& run, size_t port, Phase phase, size_t total) {
  std::string line = run.Names[port] + ": " + PhaseWord(phase) + ": ";
  if (phase == Phase::Boot) return line + kBootProgramFile + ", " + SizeText(total);
  line += run.Options.File + ", " + SizeText(total);
  if (phase == Phase::Program)
    line += run.Options.Target == Memory::Internal ? " to the internal EEPROM" : " to the external EEPROM";
  return line;
}

SessionJob JobFor(const Run& run, size_t port) {
  SessionJob job;
  job.Device = run.Options.Devices[port];
  job.PortName = run.Options.PortNames[port];
  job.BootImage = &run.BootImage;
  job.File = &run.File;
  job.Letter = run.Options.VerifyOnly ? 'V' : run.Options.Target == Memory::Internal ? 'I' : 'X';
  job.VerifyAfter = run.Options.Verify;
  job.Echo = run.Options.Echo;
  job.Settings = run.Options.Settings;
  return job;
}

void RunPort(Run& run, Output& out, size_t port) {
  SessionEvents events;
  bool lines = !run.Bars && !run.Options.Quiet;
  if (lines) events.PhaseStarted = [&](Phase phase, size_t total) { out.Line(PhaseLine(run, port, phase, total)); };
  if (run.Options.Echo) events.Echoed = [&](std::string_view text) { out.Raw(std::string(text)); };
  SessionResult result = RunSession(JobFor(run, port), *run.Progress[port], events);
  // With several boards their results are the table's, shown once at the end.
  if (!run.Bars && run.Names.size() == 1) {
    bool verified = result.Result != Outcome::Failed && (run.Options.Verify || run.Options.VerifyOnly);
    if (verified) out.Line(run.Names[port] + ": verified: " + std::to_string(result.Differences) + " error(s)");
    out.Line(FinalLine(run.Names[port], result));
  }
  std::lock_guard<std::mutex> lock(run.Mutex);
  run.Results[port] = result;
  run.HasResult[port] = true;
  ++run.FinishedCount;
  run.Finished.notify_all();
}

/// The bars are redrawn by moving up over them: they must fit the window without scrolling or wrapping.
bool BarsFit(size_t ports) {
  struct winsize window {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0 || window.ws_row == 0) return true;
  return ports < window.ws_row && window.ws_col >= kBarLineWidth;
}

std::string BarsText(Run& run, int64_t nowMicros) {
  std::string text;
  size_t width = 0;
  for (const std::string& name : run.BarNames) width = std::max(width, std::min(name.size(), kBarNameWidth));
  for (size_t port = 0; port < run.BarNames.size(); ++port) {
    const PortProgress& p = *run.Progress[port];
    std::string name = run.BarNames[port].substr(0, kBarNameWidth);
    std::string line;
    Phase phase = p.Current;
    std::unique_lock<std::mutex> lock(run.Mutex);
    if (run.HasResult[port]) {
      line = FinalLine(name, run.Results[port]).substr(0, kBarLineWidth - 1);
    } else {
      lock.unlock();
      line = BarText(name, width, phase, p.Done, p.Total, nowMicros - p.PhaseStartMicros);
    }
    text += "\r" + line + "\x1b[K\n";
  }
  return text;
}

/// On a terminal: the bars, redrawn in place until every session has finished.
void ShowBars(Run& run, Output& out) {
  SteadyClock clock;
  const std::string up = "\x1b[" + std::to_string(run.Names.size()) + "A";
  out.Raw(BarsText(run, clock.NowMicros()));
  std::unique_lock<std::mutex> lock(run.Mutex);
  for (;;) {
    bool done = run.Finished.wait_for(lock, kRedrawEvery, [&] { return run.FinishedCount == run.Names.size(); });
    lock.unlock();
    out.Raw(up + BarsText(run, clock.NowMicros()));
    lock.lock();
    if (done) return;
  }
}

int RunSessions(Run& run, Console& console) {
  Output out(console);
  size_t ports = run.Options.Devices.size();
  run.BarNames = BarNames(run.Options);
  run.Names = LineNames(run.Options, run.BarNames);
  run.Results.resize(ports);
  run.HasResult.assign(ports, false);
  for (size_t i = 0; i < ports; ++i) run.Progress.push_back(std::make_unique<PortProgress>());
  run.Bars = console.IsTerminal() && !run.Options.Quiet && !run.Options.Echo && BarsFit(ports);
  std::vector<std::thread> threads;
  for (size_t port = 0; port < ports; ++port) threads.emplace_back(RunPort, std::ref(run), std::ref(out), port);
  if (run.Bars) ShowBars(run, out);
  for (std::thread& thread : threads) thread.join();
  if (run.Bars && ports == 1) {
    for (size_t port = 0; port < ports; ++port) {
      const SessionResult& result = run.Results[port];
      // A message cut to the bar's width is given in full below the bars.
      std::string final = FinalLine(run.Names[port], result);
      if (final.size() >= kBarLineWidth) out.Line(final);
      if (result.Result != Outcome::Failed && (run.Options.Verify || run.Options.VerifyOnly))
        out.Line(run.Names[port] + ": verified: " + std::to_string(result.Differences) + " error(s)");
    }
  }
  if (ports > 1) out.Raw(ResultTable(run.Names, run.Results));
  int status = kExitComplete;
  for (const SessionResult& result : run.Results) status = std::max(status, OutcomeStatus(result));
  return status;
}

}  // namespace

int RunScript(int argc, char** argv, const LoaderSettings& settings) {
  auto run = std::make_unique<Run>();
  std::string error;
  if (!ParseScriptOptions(argc, argv, settings, run->Options, error)) return UsageError(error);
  if (run->Options.Help) {
    std::fputs(ScriptHelpText(), stdout);
    return kExitComplete;
  }
  if (run->Options.Version) {
    std::printf("%s\n", VersionLine("romput").c_str());
    return kExitComplete;
  }
  if (!ReadBootImage(run->Options, run->BootImage, error)) return FileError(error);
  if (!CheckDownloadFile(run->Options.File, run->Options.Target, run->File, error)) return FileError(error);
  if (run->Options.Verify && !run->File.HasEndRecord)
    return FileError(run->Options.File + ": no end record (S9), after which --verify starts the verify");
  std::fflush(stdout);
  Console console = Console::ForStandardOutput();
  return RunSessions(*run, console);
}

}  // namespace zq

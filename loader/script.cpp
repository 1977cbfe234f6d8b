/*
 * Runs one complete job on one or more ports at once without asking anything. RunScript checks the
 * options, boot image, files and log before a session starts, then RunSessions starts one thread a
 * port; each goes through RunPort, from session to output file, log line and result. The threads
 * share one Run and one Output: Run.Mutex guards the results, the finished count and LogFailed,
 * WriteMutex the output files, and Output keeps lines whole. The main thread draws the bars
 * meanwhile, joins the threads and takes the exit status from the results.
 */
#include "loader/script.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
#include "loader/read_back.h"
#include "loader/run_log.h"
#include "loader/serial_number.h"

namespace zq {
namespace {

constexpr size_t kBootImageSize = 257;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Longer names are cut in the bars, so that a bar keeps to one row.
constexpr size_t kBarNameWidth = 12;
constexpr unsigned kBarLineWidth = 80;

// For display only; ReadBootImage looks up the path. The pointer may point into `options`, which
// must outlive its use.
const char* BootName(const ScriptOptions& options) {
  if (!options.BootFile.empty()) return options.BootFile.c_str();
  return options.Read ? kReaderProgramFile : kBootProgramFile;
}

int UsageError(const std::string& error) {
  std::fprintf(stderr, "romput: %s\n%s", error.c_str(), ScriptUsageLine());
  return kExitFailure;
}

// Prints the message as it is, unlike UsageError, so whoever fills `error` adds the program's name
// where it is wanted.
int FileError(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return kExitFailure;
}

/// The boot image, read whole and checked: a script sends nothing that is not one.
bool ReadBootImage(const ScriptOptions& options, std::string& image, std::string& error) {
  const char* program = options.Read ? kReaderProgramFile : kBootProgramFile;
  std::string path = options.BootFile.empty() ? FindBootProgram(program) : InputPathFor(options.BootFile);
  std::string shown = options.BootFile.empty() ? program : options.BootFile;
  if (path.empty() || !IsRegularFile(path)) {
    error = "romput: Can't find " + shown;
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "romput: Can't read " + shown;
    return false;
  }
  // One byte more than an image: a longer file then gives 258 and is refused, where a buffer of
  // 257 would make it look right.
  char buffer[kBootImageSize + 1];
  size_t got = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  image.assign(buffer, got);
  // Where char is signed, $FF reads as -1 and would never equal 0xFF without the cast.
  if (image.size() != kBootImageSize || static_cast<uint8_t>(image[0]) != 0xFF) {
    error = "romput: " + shown + " is no boot image (the byte $FF, then 256 bytes)";
    return false;
  }
  return true;
}

/// Short names for the bars: the last part of each device (COM1 as it is), unless two ports share it.
std::vector<std::string> BarNames(const ScriptOptions& options) {
  std::vector<std::string> names;
  // Without a slash rfind gives npos, and npos + 1 is 0, so COM1 is kept whole.
  for (const std::string& port : options.PortNames) names.push_back(port.substr(port.rfind('/') + 1));
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < names.size(); ++j) {
      // One clash gives all ports their full names: /dev/a/tty0 and /dev/b/tty0 would both be
      // tty0.
      if (i != j && names[i] == names[j]) return options.PortNames;
    }
  }
  return names;
}

/// The names of the lines and the table: as the bars', and a COMn with the device it stands for.
std::vector<std::string> LineNames(const ScriptOptions& options, std::vector<std::string> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    // COM1 for the device /dev/ttyS0 becomes COM1 (/dev/ttyS0); a name with a slash already shows
    // its path.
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
    // The lock spans text, line end and flush, so no other thread's output falls between them.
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

// Shared by all port threads by reference. The vectors get their full size before the first thread
// starts, because each thread then uses its own element and a later resize could move them.
struct Run {
  ScriptOptions Options;
  std::string BootImage;
  CheckedFile File;
  ReadJob Read;
  std::vector<std::string> Outputs;  // --read: each board's file
  std::unique_ptr<SerialAssigner> Serials;
  // Owned here and not by the session, so the pointer PatchedFile hands out stays valid until
  // logging is done.
  std::vector<std::unique_ptr<CheckedFile>> Patched;  // each board's file with its serial number
  RunLog Log;
  bool LogFailed = false;
  std::mutex WriteMutex;  // one output file written at a time: Ctrl-C removes the one under way
  std::vector<std::string> Names;     // in the lines and the table
  std::vector<std::string> BarNames;  // in the bars, cut to their width
  std::vector<std::unique_ptr<PortProgress>> Progress;
  std::vector<SessionResult> Results;
  // Neighbouring flags can share a byte in vector<bool>, so even different ports may set them only
  // under Mutex.
  std::vector<bool> HasResult;  // Results[port] holds the port's result
  bool Bars = false;
  std::mutex Mutex;
  std::condition_variable Finished;
  size_t FinishedCount = 0;
};

std::string PhaseLine(const Run& run, size_t port, Phase phase, size_t total) {
  std::string line = run.Names[port] + ": " + PhaseWord(phase) + ": ";
  if (phase == Phase::Boot) return line + BootName(run.Options) + ", " + SizeText(total);
  if (phase == Phase::Read)
    return line + run.Outputs[port] + ", " + SizeText(total) +
           (run.Options.Target == Memory::Internal ? " from the internal EEPROM" : " from the external EEPROM");
  line += run.Options.File + ", " + SizeText(total);
  if (phase == Phase::Program)
    line += run.Options.Target == Memory::Internal ? " to the internal EEPROM" : " to the external EEPROM";
  return line;
}

SessionJob JobFor(const Run& run, size_t port) {
  SessionJob job;
  job.Device = run.Options.Devices[port];
  job.PortName = run.Options.PortNames[port];
  // The job points into `run` for the image and the file, so Run must outlive the session.
  job.BootImage = &run.BootImage;
  job.File = &run.File;
  job.Letter = run.Options.VerifyOnly ? 'V' : run.Options.Target == Memory::Internal ? 'I' : 'X';
  job.VerifyAfter = run.Options.Verify;
  job.Echo = run.Options.Echo;
  job.Settings = run.Options.Settings;
  job.BootName = BootName(run.Options);
  if (run.Options.Read) job.Read = &run.Read;
  return job;
}

/// This board's file: the download with the board's serial number in it.
const CheckedFile* PatchedFile(Run& run, size_t port, std::string& error) {
  // Called through the Linked event, so a number is taken during the session and not when the job
  // is set up. A null result leaves the reason in `error`.
  uint64_t number = 0;
  if (!run.Serials->Take(port, number, error)) return nullptr;
  run.Patched[port] = std::make_unique<CheckedFile>(WithSerialNumber(run.File, run.Options.Serial, number));
  return run.Patched[port].get();
}

const char* OperationWord(const ScriptOptions& options) {
  if (options.Read) return "read";
  if (options.VerifyOnly) return "verify";
  return options.Verify ? "program-verify" : "program";
}

/// The CRC-32 of the bytes programmed (or compared), in address order, each address once.
uint32_t FileCrc(const CheckedFile& file) {
  std::vector<uint8_t> bytes, data;
  std::vector<bool> present;
  FileImage(file, bytes, present);
  // Gaps are dropped before the CRC: $11 at $B600 and $22 at $B610 count as the two bytes 11 22.
  // The order of records in the file makes no difference, nor does the size of a gap.
  for (size_t address = 0; address < bytes.size(); ++address) {
    if (present[address]) data.push_back(bytes[address]);
  }
  return Crc32(data.data(), data.size());
}

std::string CrcText(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

void WriteLogLine(Run& run, Output& out, size_t port, const SessionResult& result) {
  const ScriptOptions& o = run.Options;
  nlohmann::json line;
  line["time"] = LogTime(std::chrono::system_clock::now());
  line["port"] = o.PortNames[port];
  line["memory"] = o.Target == Memory::Internal ? "internal" : "external";
  line["operation"] = OperationWord(o);
  line["file"] = o.Read ? run.Outputs[port] : o.File;
  const CheckedFile* sent = result.SentFile != nullptr ? result.SentFile : &run.File;
  if (o.Read) {
    // RunPort turns a read whose file could not be written into Failed before this, so such a read
    // is logged with null.
    line["crc32"] = result.Result == Outcome::Read
                        ? nlohmann::json(CrcText(Crc32(result.ReadBytes.data(), result.ReadBytes.size())))
                        : nlohmann::json(nullptr);
  } else {
    line["crc32"] = CrcText(FileCrc(*sent));
  }
  uint64_t number = 0;
  line["serial"] =
      run.Serials && run.Serials->NumberOf(port, number) ? nlohmann::json(number) : nlohmann::json(nullptr);
  if (result.Result == Outcome::Failed) {
    line["result"] = result.Error;
  } else if (result.Result == Outcome::Differences) {
    line["result"] = "verify-failed";
    line["differences"] = result.Differences;
  } else {
    line["result"] = "ok";
  }
  line["bytes"] = result.BytesSent;
  // Whole milliseconds first, so 1234567 microseconds are logged as 1.234.
  line["seconds"] = static_cast<double>(result.Micros / 1000) / 1000.0;
  std::string error;
  if (run.Log.Append(line, error)) return;
  // Only the first failed append is reported, whichever port it comes from; the flag also fails
  // the run's exit status. Output's lock is taken inside Mutex here, so Output must never take
  // Mutex.
  std::lock_guard<std::mutex> lock(run.Mutex);
  if (!run.LogFailed) out.Line(error);
  run.LogFailed = true;
}

void RunPort(Run& run, Output& out, size_t port) {
  SessionEvents events;
  bool lines = !run.Bars && !run.Options.Quiet;
  if (lines) events.PhaseStarted = [&](Phase phase, size_t total) { out.Line(PhaseLine(run, port, phase, total)); };
  if (run.Options.Echo) events.Echoed = [&](std::string_view text) { out.Raw(std::string(text)); };
  if (run.Serials) events.Linked = [&](std::string& error) { return PatchedFile(run, port, error); };
  SessionJob job = JobFor(run, port);
  SessionResult result = RunSession(job, *run.Progress[port], events);
  if (run.Serials) run.Serials->Leave(port);
  if (result.Result == Outcome::Read) {
    std::string text = ReadFileText(run.Read.Segments, result.ReadBytes, run.Options.SkipErased);
    // The text is built before the lock, so boards wait for each other only while a file is
    // written.
    std::lock_guard<std::mutex> lock(run.WriteMutex);
    if (!WriteFileWhole(run.Outputs[port], text, result.Error)) result.Result = Outcome::Failed;
  }
  // After the file, so that a failed write appears in the log as the result.
  if (run.Log.IsOpen()) WriteLogLine(run, out, port, result);
  // With several boards their results are the table's, shown once at the end.
  if (!run.Bars && run.Names.size() == 1) {
    bool verified = result.Result != Outcome::Failed && (run.Options.Verify || run.Options.VerifyOnly);
    if (verified) out.Line(run.Names[port] + ": verified: " + std::to_string(result.Differences) + " error(s)");
    out.Line(FinalLine(run.Names[port], result));
  }
  // Result and flag are stored before the count rises, all under one lock, so whoever sees the
  // full count finds every result in place.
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
  // The cursor rests on the row below the bars, so 24 rows hold 23 bars.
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
      // At most 79 characters: a wrapped line would take two rows and put ShowBars' move up out of
      // step.
      line = FinalLine(name, run.Results[port]).substr(0, kBarLineWidth - 1);
    } else {
      lock.unlock();
      line = BarText(name, width, phase, p.Done, p.Total, nowMicros - p.PhaseStartMicros);
    }
    // Erasing to the line's end removes what a longer earlier text left behind.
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
    // A port that finishes while others run wakes the wait but does not end it; it ends after 100
    // ms or when all are done.
    bool done = run.Finished.wait_for(lock, kRedrawEvery, [&] { return run.FinishedCount == run.Names.size(); });
    // BarsText locks Mutex itself, so holding it here would deadlock.
    lock.unlock();
    // Drawn also when `done` is set, so the last bars show the final results.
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
  run.Patched.resize(ports);
  run.Bars = console.IsTerminal() && !run.Options.Quiet && !run.Options.Echo && BarsFit(ports);
  std::vector<std::thread> threads;
  // Run holds mutexes and cannot be copied, so each thread gets a reference; RunSessions must join
  // them all before it returns.
  for (size_t port = 0; port < ports; ++port) threads.emplace_back(RunPort, std::ref(run), std::ref(out), port);
  if (run.Bars) ShowBars(run, out);
  for (std::thread& thread : threads) thread.join();
  // RunPort leaves these lines out while bars are on, since they would break into the redraw.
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
  // The highest status of any port wins, and a log failure alone is enough to fail the run.
  int status = run.LogFailed ? kExitFailure : kExitComplete;
  for (const SessionResult& result : run.Results) status = std::max(status, OutcomeStatus(result));
  return status;
}

/// The output files: one a board, in folders that exist, no two the same.
bool PrepareRead(Run& run, std::string& error) {
  const ScriptOptions& o = run.Options;
  run.Read.Target = o.Target;
  run.Read.Segments = SegmentsFor(o.Target, o.RangeFirst, o.RangeLast);
  for (size_t port = 0; port < o.PortNames.size(); ++port) {
    std::string name;
    if (!OutputNameFor(o.Output, o.PortNames[port], port + 1, name, error)) return false;
    for (const std::string& known : run.Outputs) {
      if (known == name) {
        error = "romput: two boards would be read into " + name + "; -o needs %n";
        return false;
      }
    }
    // The slash stays in, so /OUT.REC gives / and not an empty name.
    std::string folder = name.find('/') == std::string::npos ? "." : name.substr(0, name.rfind('/') + 1);
    // The folder must be writable, not just the file, because the temporary file is created beside
    // it and renamed.
    if (::access(folder.c_str(), W_OK) != 0) {
      error = "romput: Can't write " + name + ": " + std::strerror(errno);
      return false;
    }
    // A folder would only be found when the file is renamed, after the whole read.
    struct stat status {};
    if (name.back() == '/' || (::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
      error = "romput: Can't write " + name + ": " + std::strerror(EISDIR);
      return false;
    }
    run.Outputs.push_back(name);
  }
  return true;
}

/// The download file checked, and the serial number's place and first number.
bool PrepareWrite(Run& run, std::string& error) {
  const ScriptOptions& o = run.Options;
  if (!CheckDownloadFile(o.File, o.Target, run.File, error)) return false;
  if (o.Verify && !run.File.HasEndRecord) {
    error = o.File + ": no end record (S9), after which --verify starts the verify";
    return false;
  }
  // Serials stays null from here, which is how the other functions know that no numbers are given
  // out.
  if (!o.Serial.Given) return true;
  if (!CheckSerialPlace(o.Serial, o.Target, run.File, o.SerialOverwrite, error)) return false;
  uint64_t next = o.Serial.First;
  if (!o.SerialFile.empty() && !TakeSerialNumbers(o.SerialFile, o.Serial, 0, next, error)) {
    error = "romput: " + error;
    return false;
  }
  // Every port may come up: the numbers for all of them must fit before any board is touched.
  if (next + o.Devices.size() - 1 > o.Serial.Largest()) {
    error = "romput: " + SerialRangeFault(o.Serial, next, o.Devices.size());
    return false;
  }
  run.Serials = std::make_unique<SerialAssigner>(o.Serial, o.SerialFile, o.Devices.size());
  return true;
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
  if (run->Options.Read ? !PrepareRead(*run, error) : !PrepareWrite(*run, error)) return FileError(error);
  // Opened last, because Open creates the file and a job refused earlier then leaves none.
  if (!run->Options.LogFile.empty() && !run->Log.Open(run->Options.LogFile, error)) return FileError(error);
  // Text still held by stdio must go out before the console writes to the same output.
  std::fflush(stdout);
  Console console = Console::ForStandardOutput();
  return RunSessions(*run, console);
}

}  // namespace zq

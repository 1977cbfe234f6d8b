#pragma once
// Runs the real programs as a user would: in a folder of their own, with
// answers on standard input, or on a pseudo-terminal that the test types into
// (Ctrl-C included) and whose settings it compares before and after.
#include <termios.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq::hardening {

/// A fresh folder under /tmp, removed with everything in it at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  /// Writes `bytes` to `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  /// The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

struct Launch {
  std::string Program;
  std::vector<std::string> Arguments;
  std::string Folder;
  /// The whole of standard input (a pipe); ignored on a terminal.
  std::string Input{};
  /// "NAME=value" added to the environment (ROMPUT_ variables of the test's own are dropped).
  std::vector<std::string> Environment{};
  /// Files may grow to this many bytes (a disk that fills up); -1: no limit.
  int64_t FileSizeLimit = -1;
  /// When the tests run as root, run the program as nobody so that file modes count
  /// (from a copy that nobody can reach, with the data files beside it).
  bool AsNobody = false;
  int TimeoutSeconds = 30;
};

struct Outcome {
  int ExitStatus = -1;  // -1 when a signal ended it
  int Signal = 0;       // the signal that ended it, 0 when it exited
  bool TimedOut = false;
  std::string Output;  // standard output and standard error together
};

/// Runs the program with pipes for its standard files; kills it when its time is up.
Outcome RunProgram(const Launch& launch);

/// The program on a pseudo-terminal of its own (its controlling terminal),
/// set to the usual cooked mode first.
class TerminalRun {
 public:
  explicit TerminalRun(const Launch& launch);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// Waits until the screen output so far holds `text`; false after `timeoutMs`.
  bool WaitFor(std::string_view text, int timeoutMs = 15000);
  /// Keys as typed; "\x03" is Ctrl-C, which the terminal turns into SIGINT.
  void Type(std::string_view keys);
  /// Waits for the end of the program (killed after `timeoutSeconds`).
  Outcome Finish(int timeoutSeconds = 20);
  /// True when the terminal's settings now equal those before the run.
  bool SettingsRestored() const;
  const std::string& Output() const { return output_; }
  pid_t Pid() const { return child_; }

 private:
  bool Collect(int timeoutMs);
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  bool ended_ = false;
  int status_ = 0;
  struct termios before_ {};
  std::string output_;
  std::unique_ptr<Scratch> programCopy_;
};

/// True when the two terminal settings are the same in every field that matters.
bool SameSettings(const struct termios& a, const struct termios& b);

/// The boot image the loader tests send: 0xFF and 256 bytes, every value once.
std::string FixtureBootImage();

}  // namespace zq::hardening

// zqtran: the ZQ4729 cross-assembler. The command-line word is the first argument
// after the options that start with "--" or "-I".
#include <unistd.h>

#include <iostream>
#include <string>

#include "assembler/driver.h"
#include "assembler/program_options.h"
#include "common/console.h"
#include "common/file_names.h"
#include "common/version.h"

namespace {

constexpr size_t kAnswerCapacity = 10;

// One answer from the keyboard: on a terminal in raw mode with echo and
// backspace, elsewhere a plain line. False at the end of the input.
bool ReadKeyboardLine(zq::Console& screen, std::string& line) {
  line.clear();
  zq::RawKeyboard raw(STDIN_FILENO);
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got <= 0) return !line.empty();
    if (c == '\r' || c == '\n') break;
    if (raw.Active() && (c == 0x7F || c == 0x08)) {
      if (!line.empty()) {
        line.pop_back();
        screen.Write("\b \b");
        screen.Flush();
      }
      continue;
    }
    if (line.size() < kAnswerCapacity && c >= 32 && c < 127) {
      line.push_back(c);
      if (raw.Active()) {
        screen.Write(std::string(1, c));
        screen.Flush();
      }
    }
  }
  if (raw.Active()) {
    screen.EndLine();
    screen.Flush();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const zq::ProgramOptions options = zq::ReadProgramOptions(argc, argv);
  if (!options.Error.empty()) {
    std::cerr << "zqtran: " << options.Error << '\n' << zq::UsageLine();
    return zq::kExitFailure;
  }
  if (options.Help || options.Version) {
    std::cout << (options.Help ? zq::HelpText() : zq::VersionLine("zqtran") + "\n");
    std::cout.flush();
    return std::cout ? zq::kExitClean : zq::kExitFailure;
  }
  // Quiet, what is left of the screen (the messages) goes to standard error
  // as plain lines, beside the error lines, for make and editors.
  zq::Console screen = options.Quiet ? zq::Console(STDERR_FILENO, false) : zq::Console::ForStandardOutput();
  zq::AssemblerEnvironment environment;
  environment.TableDirectory = zq::ProgramDirectory();
  environment.InstalledTableDirectory = zq::InstalledDataDirectory(environment.TableDirectory);
  environment.Screen = &screen;
  environment.Quiet = options.Quiet;
  environment.ReadAnswer = [&screen](std::string& line) { return ReadKeyboardLine(screen, line); };
  environment.ErrorLines = &std::cerr;
  environment.RemoveUnfinishedOnInterrupt = true;
  environment.DependencyFileName = options.DependencyFileName;
  environment.SymbolMapFileName = options.SymbolMapFileName;
  environment.IncludeDirectories = options.IncludeDirectories;
  environment.DebugFileName = options.DebugFileName;
  const int status = zq::RunAssembler(options.WordIndex < argc ? argv[options.WordIndex] : "", environment);
  screen.Flush();
  return status;
}

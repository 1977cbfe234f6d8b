#pragma once
// zqtran's options before the command-line word, in the GNU style: --help,
// --version, --deps FILE, --map FILE, --debug FILE, -I/--include DIR, --quiet.
// The word itself, with its ';' items, is read by the driver as it always was.
#include <string>
#include <vector>

namespace zq {

struct ProgramOptions {
  bool Help = false;
  bool Version = false;
  std::string DependencyFileName;  // --deps
  std::string SymbolMapFileName;   // --map
  std::vector<std::string> IncludeDirectories;  // -I, --include, in their order
  bool Quiet = false;              // --quiet
  std::string DebugFileName;       // --debug
  int WordIndex = 0;               // argv index of the command-line word; argc when there is none
  std::string Error;               // the problem with the command line; empty when none
};

/// Reads the options up to the first argument that starts neither with "--"
/// nor with "-I" (a "--" alone ends them and is skipped), so that the word is
/// never taken apart: `zqtran --deps PROG.d -I inc 'PROG;B'`.
ProgramOptions ReadProgramOptions(int argc, char** argv);

/// The usage line, for errors.
const char* UsageLine();

/// --help: the usage, every option and item on a line of its own, where to read more.
const char* HelpText();

}  // namespace zq

#pragma once
// zqtran's run: the command line and its options, the files, the tables, the
// progress screen, the two passes and the end of the run.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

class Console;
class SourceReader;
struct Assembly;

/// Exit status of a run.
constexpr int kExitClean = 0;     // assembled, no error recorded
constexpr int kExitErrors = 1;    // errors were recorded, or the run was aborted
constexpr int kExitFailure = 2;   // command line, files, tables, full disk

/// What the command line gave.
struct CommandLineResults {
  std::string DriveText = "C:";
  std::string ListingFileName;
  std::string RecordFileName;
  bool ListingWanted = true;
  bool ObjectOutputEnabled = true;
  bool BootWanted = false;
  bool AskOnError = false;
  bool TextMode = false;
  bool BlankIndexMode = false;
  uint16_t BootSize = 256;
  /// The item that made the command line wrong, said on standard error.
  std::string BadItemMessage;
};

/// The run-wide switches.
struct RunState {
  uint8_t PassNumber = 0;  // 0 while the command line is read
  uint16_t LocationCounter = 0;
  bool AbortRequested = false;
  bool EndSeen = false;
  bool SymbolListingWanted = true;
  bool AssemblyEnabled = true;
  bool ListingEnabled = true;
  bool WriteFailed = false;  // a full disk: the run ends with the failure status
  bool FileFailure = false;  // a file could not be opened (also an include file)
  // The address the boot image's first byte was assembled for; the bootstrap
  // ROM puts it at $0000 whatever it is.
  int32_t BootImageStart = -1;
};

/// Reads one answer line from the keyboard into `line`; false at the end of input.
using AnswerReader = std::function<bool(std::string& line)>;

/// Where a run finds its tables and talks to the user.
struct AssemblerEnvironment {
  std::string TableDirectory;  // ends in '/' or is empty (the current directory)
  std::string InstalledTableDirectory;  // tried when TableDirectory lacks the tables; "" none
  /// -I/--include: where include files not found as named or beside the
  /// including file are looked for, in this order, before the table folders.
  std::vector<std::string> IncludeDirectories;
  Console* Screen = nullptr;
  /// --quiet: no banner and no progress; the screen gets only the messages.
  bool Quiet = false;
  AnswerReader ReadAnswer;
  /// After the run, one line per recorded error goes here (standard error); none when null.
  std::ostream* ErrorLines = nullptr;
  /// On a terminal, the line counter is redrawn at most this often (milliseconds).
  int CounterIntervalMs = 20;
  /// Lines that macro expansions may produce in one pass before the assembly is
  /// aborted: macros calling each other in a wide tree would otherwise run for ages.
  int32_t MacroLineLimit = 4000000;
  /// An interruption (Ctrl-C) removes the S-record and boot files of the run and
  /// says so: for zqtran itself, not for runs inside tests and fuzzers.
  bool RemoveUnfinishedOnInterrupt = false;
  /// Written at the end of the run when not empty (--deps, --map).
  std::string DependencyFileName;
  std::string SymbolMapFileName;
  std::string DebugFileName;  // --debug: the line table
  /// Where the sources are read; the disk when null.
  SourceReader* Sources = nullptr;
  /// Called in pass 2 after each statement has put out its code, before it is
  /// listed: what an editor shows beside a line (address, code, form).
  std::function<void(const Assembly&)> StatementAssembled;
};

/// Derives the file names and reads the options of `commandWord`; false on a
/// syntax error.
bool ReadCommandLine(Assembly& assembly, std::string_view commandWord);

/// The whole run for the command-line word (empty when there is none); returns
/// the exit status.
int RunAssembler(std::string_view commandWord, const AssemblerEnvironment& environment);

/// The same run on the record `assembly` (made by NewAssembly), which keeps the
/// symbols, errors and files of the run for the caller.
int RunAssemblerOn(Assembly& assembly, std::string_view commandWord);

}  // namespace zq

#include "assembler/driver.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "assembler/assembly.h"
#include "assembler/boot_file.h"
#include "assembler/make_outputs.h"
#include "assembler/symbol_listing.h"
#include "common/file_names.h"
#include "common/hex_text.h"

namespace zq {
namespace {

constexpr std::string_view kBanner = "MZQ4729 Absolute Assembler   Version 2.62";
constexpr std::string_view kNotice = "Cross-assembler for the ZQ4729 family, built for Linux";
constexpr std::string_view kDiscOverflow = "Disc overflow - assembly aborting";
// The option text goes into the line buffer with a blank after it.
constexpr size_t kOptionTextCapacity = kSourceLineCapacity - 1;

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

struct SplitName {
  std::string Drive;  // empty when the file name gives none
  std::string Base;
};

// Steps shared by the source and the listing name: a drive before the first
// ':' is taken out, then the extension (the first '.' of the last component
// and up to three characters after it).
SplitName SplitFileName(std::string fileWord) {
  SplitName result;
  const size_t colon = fileWord.find(':');
  if (colon != std::string::npos && colon >= 1) {
    result.Drive = std::string(1, fileWord[colon - 1]) + ":";
    fileWord.erase(colon - 1, 2);
  }
  const size_t slash = fileWord.rfind('/');
  const size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileWord.find('.', componentStart);
  if (dot != std::string::npos && dot > componentStart) fileWord.erase(dot, 4);
  result.Base = fileWord;
  return result;
}

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// "L=name": the listing name, taken as written after '#'.
void ReadListingName(Assembly& a, int& i) {
  int position = i + 2;
  int start = position;
  ScanField(a.Line(), position, start, kCommaBlankSet);
  const std::string name(a.Line().Span(start, position));
  i = position + 1;
  if (!name.empty() && name[0] == '#') {
    a.Options.ListingFileName = name;
    return;
  }
  const SplitName split = SplitFileName(name);
  const std::string drive = split.Drive.empty() ? a.Options.DriveText : split.Drive;
  a.Options.ListingFileName = drive + split.Base + ".LST";
}

// "name=expression": a symbol defined before pass 1, as a label would be.
bool ReadSymbolDefinition(Assembly& a, int& i) {
  SourceLine& line = a.Line();
  int equals = i;
  while (equals <= line.LineLength && line.At(equals) != '=') ++equals;
  if (equals > line.LineLength || equals == i) return false;
  line.Text[static_cast<size_t>(equals)] = ' ';
  int p = equals + 1;
  a.Run.LocationCounter = Expression(a, p, kCommaBlankSet);
  const uint16_t before = a.Symbols.SymbolCount;
  a.Statement.ScanPosition = i;
  DefineLabel(a);
  // Only a symbol that is really new counts: COUNT=10,COUNT=11 defines COUNT
  // twice on the same line number, which the label rule alone would accept.
  if (a.Errors.ErrorCount > 0 || a.Symbols.SymbolCount == before) return false;
  i = p + 1;
  return true;
}

// The item at position `i` of the option text in the line buffer, up to its ','.
std::string ItemAt(const Assembly& a, int i) {
  int end = i;
  while (end <= a.Line().LineLength && a.Line().At(end) != ',') ++end;
  std::string item(a.Line().Span(i, end));
  while (!item.empty() && item.back() == ' ') item.pop_back();
  return item;
}

bool RefuseItem(Assembly& a, int i, std::string_view why, std::string_view after) {
  a.Options.BadItemMessage = std::string(why) + " '" + ItemAt(a, i) + "'" + std::string(after);
  return false;
}

bool ReadOptions(Assembly& a, std::string_view optionText) {
  if (optionText.size() > kOptionTextCapacity) {
    a.Options.BadItemMessage = "option items longer than " + std::to_string(kOptionTextCapacity) + " characters";
    return false;
  }
  SourceLine& line = a.Line();
  line.Assign(optionText);
  line.Text[static_cast<size_t>(++line.LineLength)] = ' ';
  a.Statement.OperandStart = 1;
  CommandLineResults& options = a.Options;
  int i = 1;
  while (i <= line.LineLength) {
    const char c = Upper(line.At(i));
    const char next = Upper(line.At(i + 1));
    if (c == ',' || c == ' ') {
      ++i;
    } else if (c == '-') {
      if (next == 'L') options.ListingWanted = false;
      if (next == 'O') {
        if (options.BootWanted) return RefuseItem(a, i, "option item", " after 'B'");
        options.ObjectOutputEnabled = false;
      }
      i += 2;
    } else if (c == 'L' && next == '=') {
      ReadListingName(a, i);
    } else if (IsOneOf(c, "HTX") && IsOneOf(next, ", -")) {
      if (c == 'H') options.AskOnError = true;
      if (c == 'T') options.TextMode = true;
      if (c == 'X') options.BlankIndexMode = true;
      ++i;
    } else if (c == 'B' && IsOneOf(next, ", -=")) {
      ++i;
      if (line.At(i) == '=') {
        ++i;
        options.BootSize = Expression(a, i, kCommaBlankSet);
      }
      options.BootWanted = true;
      options.ObjectOutputEnabled = true;
    } else {
      // Taken before the definition, which blanks its '='.
      const std::string item = ItemAt(a, i);
      if (!ReadSymbolDefinition(a, i)) {
        const bool named = item.find('=') != std::string::npos;
        a.Options.BadItemMessage = (named ? "bad option item '" : "unknown option item '") + item + "'";
        return false;
      }
    }
  }
  return true;
}

void ShowBanner(Assembly& a) {
  if (a.Environment->Quiet) return;
  Console& screen = a.Screen();
  screen.ClearScreen();
  screen.MoveTo(1, 1);
  screen.Write(kBanner);
  screen.EndLine();
  screen.MoveTo(2, 1);
  screen.Write(kNotice);
  ShowAssemblingRow(a);
}

void ShowPassResult(Assembly& a) {
  if (a.Environment->Quiet) return;
  ShowLineCounter(a, true);
  char text[64];
  std::snprintf(text, sizeof text, "%4d ERROR(S) DETECTED AFTER PASS%2d", a.Errors.ErrorCount, a.Run.PassNumber);
  a.Screen().MoveTo(5, 1);
  a.Screen().Write(text);
  // Seen at once, also while the next pass waits on a slow file.
  a.Screen().Flush();
}

void StartPass(Assembly& a) {
  a.Listing.ListingErrorCursor = 0;
  ++a.Run.PassNumber;
  if (!a.Source.MainFile.Rewind()) a.Run.FileFailure = true;
  a.Source.LineNumber = 0;
  a.Source.FileLineNumbers[0] = 0;
  a.Listing.PageLineCount = 0;
  a.Run.LocationCounter = 0;
  a.Run.EndSeen = false;
  StartMacroPass(a);
  a.Run.ListingEnabled = true;
  a.Run.AssemblyEnabled = true;
  ResetConditionals(a);
}

void RunPass(Assembly& a) {
  StartPass(a);
  ProcessFileLines(a, a.Source.MainFile);
  if (a.Run.PassNumber == 1) {
    // Also when the source ends inside a false block or a macro body.
    if (!a.Run.EndSeen && !a.Run.AbortRequested)
      ReportErrorWhateverAssembly(a, kErrorNoEnd, a.Source.LineNumber, 11);
    SortSymbols(a, 1, a.Symbols.SymbolCount - 1);
    a.Run.AssemblyEnabled = true;
    AppendPassSeparator(a);
    a.Listing.LineHasError = false;
  }
  ShowPassResult(a);
}

// Closing sends the last buffers: a failure there loses the end of a file.
void CloseOutputFiles(Assembly& a) {
  const bool listingOk = a.Listing.File.Close();
  const bool objectOk = a.Object.File.Close();
  if ((!listingOk || !objectOk) && !a.Run.WriteFailed) {
    a.Run.WriteFailed = true;
    FatalMessage(a, kDiscOverflow);
  }
}

bool FinishRun(Assembly& a) {
  bool bootFailed = false;
  if (a.Run.SymbolListingWanted && a.Options.ListingWanted) WriteSymbolListing(a, 1, a.Symbols.SymbolCount - 1);
  if (a.Options.ListingWanted) {
    a.Listing.File.EndLine();
    a.Listing.File.Write("Total errors: " + std::to_string(a.Errors.ErrorCount));
    a.Listing.File.EndLine();
  }
  a.Source.MainFile.Close();
  CloseOutputFiles(a);
  Console& screen = a.Screen();
  const bool quiet = a.Environment->Quiet;
  screen.MoveTo(8, 1);
  if (!quiet) ShowCutLineCount(a);
  const bool recordRemoved = RemoveUnfinishedRecordFile(a);
  if (a.Options.BootWanted) {
    // An S-record file that lost its end to a full disk, or was removed, gives no boot file.
    if (a.Run.PassNumber == 2 && !a.Run.WriteFailed && !recordRemoved) {
      if (a.Environment->RemoveUnfinishedOnInterrupt) {
        const std::string bootName = zqtran::BootFileName(a.Options.RecordFileName);
        RemoveFileOnInterrupt(DropDrive(bootName), bootName + std::string(kRemovedUnfinished));
      }
      zqtran::BootImageCounts counts;
      bootFailed = zqtran::BuildBootFile(a.Options.RecordFileName, a.Options.BootSize, screen, &counts, !quiet) !=
                   zqtran::BootFileOutcome::Built;
      if (!bootFailed && counts.codeSize > 0) a.Run.BootImageStart = counts.firstAddress;
    } else {
      screen.Write("Boot file not created");
      screen.EndLine();
    }
  }
  // Quiet, the errors are told on standard error only.
  if (!quiet) screen.EndLine();
  if (!a.Options.ListingWanted && !quiet) ShowErrorSummary(a);
  screen.Flush();
  return !bootFailed;
}

int ExitStatusOf(const Assembly& a, bool bootBuilt) {
  if (a.Run.WriteFailed || a.Run.FileFailure || !bootBuilt) return kExitFailure;
  if (a.Errors.ErrorCount > 0 || a.Run.AbortRequested) return kExitErrors;
  return kExitClean;
}

bool ReportUnwritten(Assembly& a, bool written, const std::string& name) {
  if (written) return true;
  a.Screen().Write("Can't write file " + name);
  a.Screen().EndLine();
  a.Screen().Flush();
  return false;
}

// The files that the options before the command-line word asked for.
bool WriteRequestedFiles(Assembly& a, bool bootBuilt) {
  const std::string& deps = a.Environment->DependencyFileName;
  const std::string& map = a.Environment->SymbolMapFileName;
  const bool depsOk = deps.empty() || ReportUnwritten(a, WriteDependencies(a, bootBuilt, deps), deps);
  const bool mapOk = map.empty() || ReportUnwritten(a, WriteSymbolMap(a, map), map);
  const std::string& debug = a.Environment->DebugFileName;
  const bool debugOk = debug.empty() || ReportUnwritten(a, WriteDebugTable(a, debug), debug);
  return depsOk && mapOk && debugOk;
}

// While the run lasts, an interruption removes its S-record file (and the boot
// file being built): cut short, they would pass for a whole program.
struct InterruptWatch {
  explicit InterruptWatch(const Assembly& a) : Active(a.Environment->RemoveUnfinishedOnInterrupt) {
    const std::string& name = a.Options.RecordFileName;
    if (Active && a.Options.ObjectOutputEnabled)
      RemoveFileOnInterrupt(DropDrive(name), name + std::string(kRemovedUnfinished));
  }
  ~InterruptWatch() {
    if (Active) ForgetFilesOnInterrupt();
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool Active;
};

// The bootstrap ROM loads a boot image at $0000: code assembled for another
// place jumps into the void there.
void WarnOfMisplacedBootImage(const Assembly& a, std::ostream& out) {
  if (a.Run.BootImageStart <= 0) return;
  out << "zqtran: warning: " << zqtran::BootFileName(a.Options.RecordFileName)
      << " will not run: its code is assembled for $" << HexText(static_cast<uint16_t>(a.Run.BootImageStart), 4)
      << ", and the bootstrap ROM loads it at $0000\n";
}

int StopWith(Assembly& a, const std::string& message) {
  a.Screen().Write(message);
  a.Screen().EndLine();
  a.Screen().Flush();
  return kExitFailure;
}

}  // namespace

std::unique_ptr<Assembly> NewAssembly(const AssemblerEnvironment& environment) {
  auto a = std::make_unique<Assembly>();
  a->Environment = &environment;
  a->Object.RecordBuffer.fill(' ');
  a->Statement.CodeText.fill(' ');
  a->Statement.AddressText.fill(' ');
  ResetConditionals(*a);
  return a;
}

bool ReadCommandLine(Assembly& a, std::string_view commandWord) {
  if (commandWord.empty()) return false;
  const size_t semicolon = commandWord.find(';');
  const std::string fileWord(commandWord.substr(0, semicolon));
  const SplitName split = SplitFileName(fileWord);
  CommandLineResults& options = a.Options;
  if (!split.Drive.empty()) options.DriveText = split.Drive;
  a.Source.SourceFileNames[0] = options.DriveText + split.Base + ".ASC";
  options.RecordFileName = options.DriveText + split.Base + ".REC";
  options.ListingFileName = options.DriveText + split.Base + ".LST";
  if (semicolon == std::string_view::npos || semicolon == 0) return true;
  return ReadOptions(a, commandWord.substr(semicolon + 1));
}

int RunAssembler(std::string_view commandWord, const AssemblerEnvironment& environment) {
  std::unique_ptr<Assembly> run = NewAssembly(environment);
  return RunAssemblerOn(*run, commandWord);
}

int RunAssemblerOn(Assembly& a, std::string_view commandWord) {
  const AssemblerEnvironment& environment = *a.Environment;
  if (!ReadCommandLine(a, commandWord)) {
    const int status = StopWith(a, "*** Command line syntax error ***");
    if (environment.ErrorLines != nullptr && !a.Options.BadItemMessage.empty())
      *environment.ErrorLines << "zqtran: " << a.Options.BadItemMessage << " in '" << commandWord << "'\n";
    return status;
  }
  const CommandLineResults& options = a.Options;
  const std::string& sourceName = a.Source.SourceFileNames[0];
  a.Source.OpenedFileNames[0] = SourcePathFor(a, sourceName);
  if (!OpenSource(a, a.Source.OpenedFileNames[0], a.Source.MainFile)) return StopWith(a, "Can't open file " + sourceName);
  const std::string outputsFailed = "Can't open file " + options.ListingFileName + " or " + options.RecordFileName;
  // The tables first: a run without them assembles nothing, and the object
  // file and listing of an earlier run stay. An output that cannot be made is
  // still told before missing tables.
  const TableLoadResult tables =
      FindMnemonicTables(a.Tables, {environment.TableDirectory, environment.InstalledTableDirectory});
  if (!tables.Ok) {
    const bool listingOk = !options.ListingWanted || OutputFile::CouldCreate(DropDrive(options.ListingFileName));
    const bool objectOk = !options.ObjectOutputEnabled || OutputFile::CouldCreate(DropDrive(options.RecordFileName));
    return StopWith(a, listingOk && objectOk ? tables.Message : outputsFailed);
  }
  const bool listingOk = !options.ListingWanted || a.Listing.File.Create(DropDrive(options.ListingFileName));
  const bool objectOk = !options.ObjectOutputEnabled || a.Object.File.Create(DropDrive(options.RecordFileName));
  if (!listingOk || !objectOk) return StopWith(a, outputsFailed);
  const InterruptWatch watch(a);
  if (!environment.DebugFileName.empty()) StartDebugTable(a);
  ShowBanner(a);
  while (a.Run.PassNumber < 2 && !a.Run.AbortRequested) RunPass(a);
  const bool bootBuilt = FinishRun(a);
  // Only now, so that the lines do not break into the screen.
  if (environment.ErrorLines != nullptr) WriteCutLineWarnings(a, *environment.ErrorLines);
  if (environment.ErrorLines != nullptr) WriteMissingIncludeLines(a, *environment.ErrorLines);
  if (environment.ErrorLines != nullptr) WarnOfMisplacedBootImage(a, *environment.ErrorLines);
  if (environment.ErrorLines != nullptr && a.Errors.ErrorCount > 0) WriteErrorLines(a, *environment.ErrorLines);
  return WriteRequestedFiles(a, bootBuilt) ? ExitStatusOf(a, bootBuilt) : kExitFailure;
}

}  // namespace zq

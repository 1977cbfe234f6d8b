/*
 * Feeds source lines to the assembler and follows include directives into other files.
 * ProcessFileLines reads and processes a file line by line; ProcessIncludeDirective opens a
 * further file, raises IncludeLevel and calls ProcessFileLines for it, so nested files are handled
 * by recursion. IncludeLevel selects the file name, opened path and line number in use, and must
 * be raised before the nested file is read and lowered after it. Files come from the disk or, when
 * the environment has a SourceReader, from that. Cut lines and missing include files are gathered
 * in pass 1 and written out by separate functions.
 */
#include "assembler/source_input.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "assembler/assembly.h"
#include "common/file_names.h"
#include "common/hex_text.h"

namespace zq {
namespace {

// At least five places, right-aligned, so that a growing number overwrites the one before it on
// the screen.
std::string LineCountText(int lineNumber) {
  char text[16];
  std::snprintf(text, sizeof text, "%5d", lineNumber);
  return text;
}

const std::string& CurrentFileName(const Assembly& a) {
  return a.Source.SourceFileNames[static_cast<size_t>(a.Source.IncludeLevel)];
}

// Keeps the slash: "src/PROG.ASC" gives "src/", and a plain name gives "", which OpenIncludeFile
// skips.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithSlash(std::string folder) {
  // An empty folder stays empty; with a slash added it would mean the root folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Where an include file not found as named is looked for: beside the file
// that includes it (so that `zqtran src/PROG` finds src/REGS.INC), in the -I
// folders, beside the tables (the chip's register file). The current folder
// ("") was the first place.
std::vector<std::string> IncludeFolders(const Assembly& a) {
  const AssemblerEnvironment& environment = *a.Environment;
  std::vector<std::string> folders = {FolderOf(a.Source.OpenedFileNames[static_cast<size_t>(a.Source.IncludeLevel)])};
  for (const std::string& folder : environment.IncludeDirectories) folders.push_back(WithSlash(folder));
  // These two are joined to the file name as they are, so they must end in a slash themselves.
  folders.push_back(environment.TableDirectory);
  folders.push_back(environment.InstalledTableDirectory);
  return folders;
}

// Opens the include file `name` into `file`; `path` is the one opened, or the
// name as given when the file is nowhere.
bool OpenIncludeFile(const Assembly& a, const std::string& name, std::string& path, SourceFile& file) {
  path = SourcePathFor(a, name);
  if (OpenSource(a, path, file)) return true;
  const std::string plain = DropDrive(name);
  // An absolute path names one place only, so no folders are tried for it.
  if (plain.empty() || plain[0] == '/') return false;
  const bool onDisk = a.Environment->Sources == nullptr;
  for (const std::string& folder : IncludeFolders(a)) {
    if (folder.empty()) continue;
    // ResolveInputPath is for names on disk; a SourceReader gets the joined name unchanged.
    const std::string candidate = onDisk ? ResolveInputPath(folder + plain) : folder + plain;
    if (OpenSource(a, candidate, file)) {
      path = candidate;
      return true;
    }
  }
  return false;
}

// Once per run, for the error lines after it.
void NoteMissingInclude(Assembly& a, const std::string& name) {
  MissingIncludes& missing = a.Source.Missing;
  // Pass 2 meets the same directive again, so only pass 1 records it. Names beyond the limit are
  // dropped without being counted.
  if (a.Run.PassNumber != 1 || missing.Count >= kMissingIncludesListed) return;
  missing.Origins[static_cast<size_t>(missing.Count)] = OriginOfCurrentLine(a, 21);
  missing.Names[static_cast<size_t>(missing.Count)] = name;
  ++missing.Count;
}

// In pass 2 the line is listed at once, as an include line is, with the
// message under it.
void ListMissingInclude(Assembly& a, const std::string& message) {
  if (a.Run.PassNumber != 2 || !a.Run.ListingEnabled || !a.Options.ListingWanted) return;
  PutCodeHex(a.Statement.AddressText.data(), a.Run.LocationCounter, 4);
  ListSourceLine(a);
  a.Listing.File.Write("** " + message);
  a.Listing.File.EndLine();
  CountListingLine(a);
  // Keeps the line from being listed a second time when the statement ends.
  a.Run.ListingEnabled = false;
}

// The messages of a missing include file: shown like a fatal message, but the
// assembly goes on.
void ShowMissingInclude(Assembly& a, const std::string& name) {
  const std::string message = "Can't open include file " + name;
  // Quiet, the error line after the run tells it, once.
  if (!a.Environment->Quiet) {
    // The earlier value is put back after the message: a missing file alone does not end the loop
    // in ProcessFileLines, but an abort already asked for still does.
    const bool abortBefore = a.Run.AbortRequested;
    FatalMessage(a, message);
    a.Run.AbortRequested = abortBefore;
  }
  a.Run.FileFailure = true;
  NoteMissingInclude(a, name);
  ListMissingInclude(a, message);
}

void NoteIncludedFile(SourceInput& source, const std::string& path) {
  std::vector<std::string>& names = source.IncludedFileNames;
  // Both passes and repeated includes come through here; a path is kept once, in the order of
  // first use.
  if (std::find(names.begin(), names.end(), path) == names.end()) names.push_back(path);
}

}  // namespace

std::string SourcePathFor(const Assembly& a, std::string_view dosName) {
  SourceReader* reader = a.Environment->Sources;
  return reader != nullptr ? reader->PathFor(dosName) : InputPathFor(dosName);
}

bool OpenSource(const Assembly& a, const std::string& path, SourceFile& file) {
  SourceReader* reader = a.Environment->Sources;
  return reader != nullptr ? reader->Open(path, file) : file.Open(path);
}

void ProcessFileLines(Assembly& a, SourceFile& file) {
  // EndSeen and AbortRequested belong to the run, so setting either in an included file also ends
  // the loops of the files that include it.
  while (!file.AtEnd() && !a.Run.EndSeen && !a.Run.AbortRequested) {
    ReadSourceLine(a, file);
    ResetLineScan(a);
    a.Statement.LineToBeProcessed = true;
    a.Statement.FromMacroExpansion = false;
    if (a.Macros.MacroDefinitionMode) StoreMacroLine(a);
    ProcessLine(a);
  }
  // The rest of the file is missing: the run stops rather than assemble a part.
  if (file.ReadFailed()) {
    // IncludeLevel has not been lowered yet, so this names the file that failed and not the one
    // including it.
    FatalMessage(a, "Read error on file " + CurrentFileName(a));
    a.Run.FileFailure = true;
  }
}

// Characters are stored from position 1, and text beyond the capacity is dropped. Unlike
// ReadSourceLine, this adds no blank at the end.
void SourceLine::Assign(std::string_view text) {
  const size_t length = text.size() < kSourceLineCapacity ? text.size() : kSourceLineCapacity;
  for (size_t i = 0; i < length; ++i) Text[i + 1] = text[i];
  LineLength = static_cast<int>(length);
}

void ReadSourceLine(Assembly& a, SourceFile& file) {
  SourceLine& line = a.Line();
  line.LineLength = 0;
  if (file.AtEnd()) return;
  // LineNumber runs on through all files, while the count per level restarts with each included
  // file.
  ++a.Source.LineNumber;
  ++a.Source.FileLineNumbers[static_cast<size_t>(a.Source.IncludeLevel)];
  int length = file.ReadLine(line.Text.data() + 1, kSourceLineCapacity);
  if (length < 0) length = 0;
  // NoteCutLine uses both line numbers, so they must have been advanced before it.
  if (file.LastLineCut()) NoteCutLine(a);
  a.Source.LineErrorStart = a.Errors.ErrorListLength;
  // A closing blank ends the last word for scans that stop at blanks: "NOP" gets LineLength 4. A
  // line that fills the capacity has no room for it.
  if (length < kSourceLineCapacity) line.Text[static_cast<size_t>(++length)] = ' ';
  line.LineLength = length;  // the reader has turned control characters into blanks
}

void NoteCutLine(Assembly& a) {
  CutLines& cut = a.Source.Cut;
  // Counts a line once, even if it is reported again before the next one is read.
  if (a.Run.PassNumber != 1 || cut.LastLineNumber == a.Source.LineNumber) return;
  cut.LastLineNumber = a.Source.LineNumber;
  if (cut.Count < kCutLinesListed) {
    const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
    cut.Origins[static_cast<size_t>(cut.Count)] = {a.Source.OpenedFileNames[level], a.Source.FileLineNumbers[level], 0};
  }
  // Counts on past the stored origins, so that WriteCutLineWarnings can tell how many more there
  // were.
  ++cut.Count;
}

void ShowCutLineCount(Assembly& a) {
  if (a.Source.Cut.Count == 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "%4d LINE(S) CUT TO %d CHARACTERS", a.Source.Cut.Count, kSourceLineCapacity);
  a.Screen().Write(text);
  a.Screen().EndLine();
}

void WriteCutLineWarnings(const Assembly& a, std::ostream& out) {
  const CutLines& cut = a.Source.Cut;
  const int32_t listed = cut.Count < kCutLinesListed ? cut.Count : kCutLinesListed;
  for (int32_t k = 0; k < listed; ++k) {
    const ErrorOrigin& origin = cut.Origins[static_cast<size_t>(k)];
    out << origin.File << ':' << origin.FileLine << ": warning: line longer than " << kSourceLineCapacity
        << " characters; the rest is ignored\n";
  }
  if (cut.Count > listed)
    out << "zqtran: warning: " << cut.Count - listed << " more lines longer than " << kSourceLineCapacity
        << " characters; the rest of each is ignored\n";
}

void WriteMissingIncludeLines(const Assembly& a, std::ostream& out) {
  const MissingIncludes& missing = a.Source.Missing;
  for (int32_t k = 0; k < missing.Count; ++k) {
    const ErrorOrigin& origin = missing.Origins[static_cast<size_t>(k)];
    out << origin.File << ':' << origin.FileLine << ':';
    // A column of 0 or less is left out, giving "file:line: error:".
    if (origin.SourceColumn > 0) out << origin.SourceColumn << ':';
    out << " error: cannot open include file " << missing.Names[static_cast<size_t>(k)] << '\n';
  }
}

void ShowAssemblingRow(Assembly& a) {
  if (a.Environment->Quiet) return;
  Console& screen = a.Screen();
  screen.MoveTo(4, 4);
  screen.Write("Assembling  " + CurrentFileName(a) + "  line" + LineCountText(a.Source.LineNumber));
  screen.ClearToEndOfLine();
}

void ShowLineCounter(Assembly& a, bool force) {
  if (a.Environment->Quiet) return;
  Console& screen = a.Screen();
  if (!force) {
    if (!screen.IsTerminal()) return;
    // Redrawing the counter for every tenth line would cost more than the lines.
    const auto now = std::chrono::steady_clock::now();
    if (now - a.LastCounterShown < std::chrono::milliseconds(a.Environment->CounterIntervalMs)) return;
    a.LastCounterShown = now;
  }
  // The column just behind "line" in ShowAssemblingRow: start 4, 12 characters of "Assembling  ",
  // the name, and 6 of "  line". An 8-character name gives column 30.
  screen.MoveTo(4, 22 + static_cast<int>(CurrentFileName(a).size()));
  screen.Write(LineCountText(a.Source.LineNumber));
  screen.ClearToEndOfLine();
  if (!force) screen.Flush();
}

void ProcessIncludeDirective(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  SourceInput& source = a.Source;
  // The include line itself must put no bytes into the object records.
  st.AppendCodeFlag = false;
  int nameEnd = operandStart;
  SkipUntil(a.Line(), nameEnd, kBlankSet);
  st.OperandEnd = nameEnd;
  // ReadSourceLine ends a line with a blank at LineLength, so an operand starting there or later
  // is empty.
  if (operandStart >= a.Line().LineLength) {
    ReportError(a, kErrorNoIncludeName, source.LineNumber, 19);
    return;
  }
  // Tested before the level is raised, so kIncludeLevels itself is the highest index used in the
  // arrays per level.
  if (source.IncludeLevel >= kIncludeLevels) {
    ReportError(a, kErrorIncludeDepth, source.LineNumber, 0);
    return;
  }
  const std::string name(a.Line().Span(operandStart, nameEnd));
  std::string path;
  SourceFile file;
  if (!OpenIncludeFile(a, name, path, file)) {
    ShowMissingInclude(a, name);
    return;
  }
  ++source.IncludeLevel;
  const size_t level = static_cast<size_t>(source.IncludeLevel);
  source.SourceFileNames[level] = name;
  source.OpenedFileNames[level] = path;
  NoteIncludedFile(source, path);
  NoteDebugFile(a, path);
  // The slot may hold the count of an earlier file at this depth. The including file's count is in
  // its own slot and goes on afterwards.
  source.FileLineNumbers[level] = 0;
  // Listed before the file is read, so that the include line stands above the lines it brings in.
  if (a.Run.PassNumber == 2 && a.Run.ListingEnabled) {
    PutCodeHex(st.AddressText.data(), a.Run.LocationCounter, 4);
    ListSourceLine(a);
  }
  ShowAssemblingRow(a);
  // ProcessFileLines has already stored the include line in the macro; it is taken out, and the
  // lines of the included file are stored in its place as they are read.
  if (a.Macros.MacroDefinitionMode) ForgetStoredLine(a);
  ProcessFileLines(a, file);
  file.Close();
  --source.IncludeLevel;
  // Puts the including file's name and line back on the screen, so the level must be lowered
  // first.
  ShowAssemblingRow(a);
  // The include line is not listed again and occupies no memory.
  a.Run.ListingEnabled = false;
  a.Run.AssemblyEnabled = false;
}

}  // namespace zq

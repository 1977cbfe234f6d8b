#pragma once
// One program as the editor sees it: its main source and include files (open
// buffers first, the disk for the rest), assembled in process by zqtran's own
// assembler, and what the run found: errors, long lines, missing includes,
// symbols with their values, and the code of every line.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "language_server/documents.h"

namespace zq::ls {

/// A place in a file: line and byte column from 0, and the length in bytes.
struct SourceSpot {
  std::string Path;
  int Line = 0;
  size_t Column = 0;
  size_t Length = 0;
};

enum class Severity { Error = 1, Warning = 2 };

struct ProgramDiagnostic {
  SourceSpot Spot;   // Length 0: the whole line
  Severity Level = Severity::Error;
  int Number = 0;    // the assembler's error number; 0 for the others
  std::string Message;
};

enum class SymbolKind { Label, Equate, Variable, Macro };

struct ProgramSymbol {
  std::string Name;  // as the symbol table keeps it (8 characters count)
  uint16_t Value = 0;
  SymbolKind Kind = SymbolKind::Label;
  bool HasDefinition = false;
  SourceSpot Definition;  // the label field of its defining line
};

/// What a line put out in pass 2 (a macro call: all its expanded lines).
struct LineCode {
  uint16_t Address = 0;
  bool HasAddress = false;
  std::string Code;      // hexadecimal
  int Cycles = 0;        // of the instructions among them
  bool HasCycles = false;
  std::vector<std::string> Expansion;  // the expanded lines of a macro call
};

/// A name where it stands in a file.
struct NameUse {
  SourceSpot Spot;
  bool Definition = false;
  bool Operation = false;  // a macro call in the operation field
};

/// The settings of the command-line word that the editor gives.
struct ProgramSettings {
  bool BlankIndexMode = false;                                // X
  std::vector<std::pair<std::string, std::string>> Symbols;   // NAME=EXPR
  std::vector<std::string> IncludeFolders;                    // -I, absolute paths
};

/// Where the assembler finds its tables.
struct TablePlaces {
  std::string Directory;
  std::string Installed;
};

struct ProgramRun {
  std::string MainPath;
  std::vector<std::string> Files;  // the main source, then every include file read
  std::vector<ProgramDiagnostic> Diagnostics;
  std::unordered_map<std::string, ProgramSymbol> Symbols;  // by name
  std::map<std::string, std::vector<LineCode>> Code;  // by path, then line (from 0)
  /// What line `line` of `path` put out, or null.
  const LineCode* CodeAt(const std::string& path, int line) const;
  std::unordered_map<std::string, std::vector<NameUse>> Uses;  // by symbol name
  std::map<std::pair<std::string, int>, std::string> Includes;  // INCLUDE lines: the path named
  std::string TableMessage;  // not empty when the tables could not be read
  std::vector<std::string> Folders;  // where include files are searched after the program's folder
  // The definitions and uses of the names come when a request needs them, not
  // before the diagnostics: CompleteNames.
  bool NamesComplete = false;
};

/// The text of `path`: the open buffer, else the file on disk (a regular file
/// of at most 16 MiB); false when there is neither.
bool ReadSourceText(const DocumentStore& documents, const std::string& path, std::string& text);

/// The path an INCLUDE line's `name` leads to from the program whose main
/// source is `mainPath`: zqtran's rules (drive dropped, relative to the
/// program's folder, case ignored when the exact name is missing), open
/// buffers counting as files.
std::string IncludePathFor(const DocumentStore& documents, const std::string& mainPath, std::string_view name);

/// Assembles the program whose main source is `mainPath`.
ProgramRun AssembleProgram(const DocumentStore& documents, const std::string& mainPath,
                           const ProgramSettings& settings, const TablePlaces& tables);

enum class NameField : uint8_t { Label, Operation, Operand };

/// A name in a file's text: its key (8 characters), where it stands, and for a
/// label the kind its line defines.
struct NameOccurrence {
  std::string Key;
  int Line = 0;
  size_t Column = 0, Length = 0;
  NameField Field = NameField::Label;
  SymbolKind DefinitionKind = SymbolKind::Label;
};

/// The names of one file, kept while its text stays the same: an edit of the
/// main source does not scan its include files again.
struct FileNames {
  bool Scanned = false;
  std::string Text;
  std::vector<NameOccurrence> Names;
};
using NameScans = std::map<std::string, FileNames>;

/// Fills in where each symbol is defined (and so its kind) and used, from the
/// files' text as the run read it; once per run.
void CompleteNames(ProgramRun& run, const DocumentStore& documents, NameScans& scans);

/// The main source that `path` belongs to: `configured` when given, else a
/// source in `folder` (or below) that includes it, directly or through other
/// include files; else `path` itself.
std::string MainSourceOf(const DocumentStore& documents, const std::string& path, const std::string& folder,
                         const std::string& configured);

}  // namespace zq::ls

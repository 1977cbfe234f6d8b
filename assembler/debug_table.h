#pragma once
// The line table that --debug asks for: while pass 2 runs, where each byte of
// the S-records came from (the statement's file and line, and the macro body's
// line inside an expansion), the files read with their include nesting, and
// each symbol's kind and defining line; written at the end of the run in the
// format of docs/zqtran-debug.md. Nothing here changes what the run puts out.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assembler/mnemonic_tables.h"
#include "assembler/source_input.h"

namespace zq {

struct Assembly;

struct DebugFile {
  std::string Path;  // as opened
  int Parent = -1;
  int32_t IncludeLine = 0;
};

struct DebugPlace {
  int File = -1;
  int32_t Line = 0;
};

struct DebugRange {
  uint16_t Address = 0;
  uint32_t Count = 0;
  DebugPlace Statement;
  DebugPlace Body;  // File -1 outside a macro expansion
  int32_t LineNumber = 0;     // the statement's pass line and expansion count:
  int32_t ExpandedLines = 0;  // two statements never share a range
};

enum class DebugSymbolKind : uint8_t { None, Label, Equ, Set, Macro };

struct DebugSymbol {
  DebugSymbolKind Kind = DebugSymbolKind::None;
  DebugPlace Place;
};

struct DebugTableState {
  bool Active = false;  // --debug was given
  std::vector<DebugFile> Files;
  std::array<int, kIncludeLevels + 1> LevelFile{};  // the file index read at each include level
  std::vector<DebugPlace> BodyLines;  // by position in the macro buffer, where a stored line starts
  DebugPlace CurrentBody;             // the body line being expanded
  std::vector<DebugRange> Ranges;
  std::vector<DebugSymbol> Symbols;  // by entry of the sorted symbol table
};

/// Starts collecting for the run (before pass 1).
void StartDebugTable(Assembly& assembly);
/// A source file was opened at the current include level (the main file at 0).
void NoteDebugFile(Assembly& assembly, const std::string& path);
/// Pass 1: the body line about to be stored at StoredLineStart comes from the line being read.
void NoteDebugBodyLine(Assembly& assembly);
/// A macro body line is fetched from `position` for expansion.
void NoteDebugBodyFetch(Assembly& assembly, int position);
/// Pass 2: a byte goes into the S-records at `address`.
void NoteDebugByte(Assembly& assembly, uint16_t address);
/// Pass 2, at the end of each statement: the kind and line of a symbol its label defines.
void NoteDebugStatement(Assembly& assembly, StatementClass statementClass);

/// Writes the table to `fileName`; false when it cannot be written in full.
bool WriteDebugTable(const Assembly& assembly, const std::string& fileName);

}  // namespace zq

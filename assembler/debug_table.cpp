#include "assembler/debug_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "assembler/assembly.h"

namespace zq {
namespace {

// The place of the line being read from a file: for a line of a macro
// expansion, the line of the outermost call.
DebugPlace FilePlace(const Assembly& a) {
  const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
  return {a.Debug.LevelFile[level], a.Source.FileLineNumbers[level]};
}

bool InExpansion(const Assembly& a) { return a.Statement.FromMacroExpansion && a.Macros.MacroCallDepth > 0; }

bool SamePlace(const DebugPlace& x, const DebugPlace& y) { return x.File == y.File && x.Line == y.Line; }

// '%' and control characters as %XX, so that a path is one line.
std::string PathText(std::string_view path) {
  std::string text;
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '%' || u < 32 || u == 127) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

std::string PlaceText(const DebugPlace& place) {
  return place.File < 0 ? "- 0" : std::to_string(place.File) + " " + std::to_string(place.Line);
}

const char* KindName(DebugSymbolKind kind) {
  switch (kind) {
    case DebugSymbolKind::Equ: return "equ";
    case DebugSymbolKind::Set: return "set";
    case DebugSymbolKind::Macro: return "macro";
    case DebugSymbolKind::None: return "command";  // never met on a line of the source
    case DebugSymbolKind::Label: break;
  }
  return "label";
}

std::string HexWord(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", value);
  return text;
}

std::string CurrentFolder() {
  std::string folder(4096, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return {};
  folder.resize(folder.find('\0'));
  return folder;
}

void WriteSymbols(const Assembly& a, OutputFile& file) {
  const DebugTableState& d = a.Debug;
  for (int k = 1; k < a.Symbols.SymbolCount; ++k) {
    const SymbolEntry& entry = a.Symbols.SymbolTable[static_cast<size_t>(k)];
    std::string_view name(entry.Name.data(), entry.Name.size());
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    const DebugSymbol symbol = static_cast<size_t>(k) < d.Symbols.size() ? d.Symbols[static_cast<size_t>(k)] : DebugSymbol();
    const bool macro = entry.Line < 0;
    const DebugSymbolKind kind = macro ? DebugSymbolKind::Macro : symbol.Kind;
    file.Write("symbol " + std::string(name) + " " + KindName(kind) + " " + HexWord(macro ? 0 : entry.Value) + " " +
               PlaceText(symbol.Place) + "\n");
  }
}

}  // namespace

void StartDebugTable(Assembly& a) {
  DebugTableState& d = a.Debug;
  d = DebugTableState();
  d.Active = true;
  d.BodyLines.assign(kMacroBufferSize + 2, DebugPlace());
  d.Symbols.assign(kSymbolCapacity + 1, DebugSymbol());
  d.Files.push_back({a.Source.OpenedFileNames[0], -1, 0});
  d.LevelFile.fill(0);
}

void NoteDebugFile(Assembly& a, const std::string& path) {
  DebugTableState& d = a.Debug;
  if (!d.Active) return;
  const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
  auto found = std::find_if(d.Files.begin(), d.Files.end(), [&path](const DebugFile& f) { return f.Path == path; });
  if (found == d.Files.end()) {
    d.Files.push_back({path, d.LevelFile[level - 1], a.Source.FileLineNumbers[level - 1]});
    found = d.Files.end() - 1;
  }
  d.LevelFile[level] = static_cast<int>(found - d.Files.begin());
}

void NoteDebugBodyLine(Assembly& a) {
  DebugTableState& d = a.Debug;
  const int position = a.Macros.StoredLineStart;
  if (!d.Active || position < 0 || static_cast<size_t>(position) >= d.BodyLines.size()) return;
  // A definition written by an expansion has no line of its own: the call's.
  d.BodyLines[static_cast<size_t>(position)] = InExpansion(a) ? d.CurrentBody : FilePlace(a);
}

void NoteDebugBodyFetch(Assembly& a, int position) {
  DebugTableState& d = a.Debug;
  if (!d.Active) return;
  d.CurrentBody = position >= 0 && static_cast<size_t>(position) < d.BodyLines.size()
                      ? d.BodyLines[static_cast<size_t>(position)]
                      : DebugPlace();
}

void NoteDebugByte(Assembly& a, uint16_t address) {
  DebugTableState& d = a.Debug;
  if (!d.Active || a.Run.PassNumber != 2) return;
  DebugRange next;
  next.Address = address;
  next.Count = 1;
  next.Statement = FilePlace(a);
  if (InExpansion(a)) next.Body = d.CurrentBody;
  next.LineNumber = a.Source.LineNumber;
  next.ExpandedLines = a.Macros.ExpandedLines;
  if (!d.Ranges.empty()) {
    DebugRange& last = d.Ranges.back();
    // A range never passes $FFFF, and each statement has ranges of its own.
    const bool follows = static_cast<uint32_t>(last.Address) + last.Count == address;
    if (follows && last.LineNumber == next.LineNumber && last.ExpandedLines == next.ExpandedLines &&
        SamePlace(last.Statement, next.Statement) && SamePlace(last.Body, next.Body)) {
      ++last.Count;
      return;
    }
  }
  d.Ranges.push_back(next);
}

void NoteDebugStatement(Assembly& a, StatementClass statementClass) {
  DebugTableState& d = a.Debug;
  const StatementState& st = a.Statement;
  if (!d.Active || !st.LabelPresent) return;
  const bool macroLine = statementClass == kClassMacro;
  if (a.Macros.MacroDefinitionMode && !macroLine) return;
  const uint16_t index = SortedSymbolSearch(a, st.LabelStart, st.LabelEnd);
  if (index == 0 || index >= d.Symbols.size()) return;
  const SymbolEntry& entry = a.Symbols.SymbolTable[index];
  DebugSymbol& symbol = d.Symbols[index];
  // Only the line that defined the symbol, or gave it its last value.
  const int32_t line = a.Source.LineNumber;
  if (entry.Line != (entry.Line < 0 ? -line : line)) return;
  if (symbol.Kind != DebugSymbolKind::None && statementClass != kClassSet) return;
  symbol.Kind = entry.Line < 0     ? DebugSymbolKind::Macro
                : statementClass == kClassEquate ? DebugSymbolKind::Equ
                : statementClass == kClassSet    ? DebugSymbolKind::Set
                                           : DebugSymbolKind::Label;
  symbol.Place = FilePlace(a);
}

bool WriteDebugTable(const Assembly& a, const std::string& fileName) {
  const DebugTableState& d = a.Debug;
  OutputFile file;
  if (!file.Create(fileName)) return false;
  file.Write("zqtran-debug 1\n");
  const std::string folder = CurrentFolder();
  if (!folder.empty()) file.Write("folder " + PathText(folder) + "\n");
  for (size_t k = 0; k < d.Files.size(); ++k) {
    const DebugFile& f = d.Files[k];
    file.Write("file " + std::to_string(k) + " " + (f.Parent < 0 ? std::string("-") : std::to_string(f.Parent)) + " " +
               std::to_string(f.IncludeLine) + " " + PathText(f.Path) + "\n");
  }
  WriteSymbols(a, file);
  for (const DebugRange& range : d.Ranges) {
    std::string line = "code " + HexWord(range.Address) + " " + std::to_string(range.Count) + " " + PlaceText(range.Statement);
    if (range.Body.File >= 0) line += " " + PlaceText(range.Body);
    file.Write(line + "\n");
  }
  return file.Close();
}

}  // namespace zq

/*
 * Collects where code and symbols come from while the assembler runs, and writes it out as a text
 * table at the end. StartDebugTable must come first, since it resets the state and sizes the
 * vectors; until then each Note function returns at once. Places of macro body lines are stored by
 * buffer position and recalled into CurrentBody when a line is fetched, so that a byte produced in
 * an expansion gets both the call's place and the body's. WriteDebugTable then turns files,
 * symbols and code ranges into lines, with files referred to by their index.
 */
#include "assembler/debug_table.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "assembler/assembly.h"

namespace zq {
namespace {

// The place of the line being read from a file: for a line of a macro
// expansion, the line of the outermost call.
DebugPlace FilePlace(const Assembly& a) {
  const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
  return {a.Debug.LevelFile[level], a.Source.FileLineNumbers[level]};
}

// Outside an expansion CurrentBody may still hold the last line fetched, so callers check this
// before they use it.
bool InExpansion(const Assembly& a) { return a.Statement.FromMacroExpansion && a.Macros.MacroCallDepth > 0; }

bool SamePlace(const DebugPlace& x, const DebugPlace& y) { return x.File == y.File && x.Line == y.Line; }

// '%' and control characters as %XX, so that a path is one line.
std::string PathText(std::string_view path) {
  std::string text;
  for (char c : path) {
    // Taken as unsigned, because with a signed char the bytes above 127 would be negative and
    // count as control characters. A newline becomes %0A and '%' becomes %25, while UTF-8 bytes
    // pass unchanged.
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

// One record line built in place: a table has a line for every statement with
// code, and strings put together piece by piece would cost more than the
// assembly itself.
class RecordLine {
 public:
  // Text beyond the buffer's end is cut without notice, so the length never passes 128. The
  // appending methods return the object so that calls can be chained.
  RecordLine& Text(std::string_view text) {
    const size_t room = sizeof text_ - length_;
    const size_t count = text.size() < room ? text.size() : room;
    std::memcpy(text_ + length_, text.data(), count);
    length_ += count;
    return *this;
  }
  RecordLine& Number(int64_t value) {
    // When the digits do not fit, to_chars returns the end of the buffer as its pointer, so the
    // line then counts as full and later text is dropped.
    const auto result = std::to_chars(text_ + length_, text_ + sizeof text_, value);
    length_ = static_cast<size_t>(result.ptr - text_);
    return *this;
  }
  RecordLine& Word(uint16_t value) {
    char digits[6] = {' ', '$'};
    PutCodeHex(digits + 2, value, 4);
    return Text(std::string_view(digits, 6));
  }
  RecordLine& Place(const DebugPlace& place) {
    // A place without a file still fills two fields, so the fields after it keep their position.
    if (place.File < 0) return Text(" - 0");
    return Text(" ").Number(place.File).Text(" ").Number(place.Line);
  }
  void WriteTo(OutputFile& file) {
    Text("\n");
    file.Write(std::string_view(text_, length_));
    // Emptied for the next record: the writers below reuse one object for all their lines.
    length_ = 0;
  }

 private:
  char text_[128];  // a record line of numbers and a symbol name is far shorter
  size_t length_ = 0;
};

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


// Returns an empty string when getcwd fails, for instance when the path does not fit in the
// buffer; WriteDebugTable then leaves out the folder line.
std::string CurrentFolder() {
  std::string folder(4096, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return {};
  folder.resize(folder.find('\0'));
  return folder;
}

void WriteSymbols(const Assembly& a, OutputFile& file) {
  const DebugTableState& d = a.Debug;
  RecordLine line;
  // Starts at 1 because index 0 is what SortedSymbolSearch gives for a name it does not find.
  for (int k = 1; k < a.Symbols.SymbolCount; ++k) {
    const SymbolEntry& entry = a.Symbols.SymbolTable[static_cast<size_t>(k)];
    std::string_view name(entry.Name.data(), entry.Name.size());
    // Strips the blanks that pad the name. For a name of blanks only, npos + 1 wraps to 0 and the
    // result is empty.
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    const DebugSymbol symbol = static_cast<size_t>(k) < d.Symbols.size() ? d.Symbols[static_cast<size_t>(k)] : DebugSymbol();
    // A negative line marks a macro, which has no address to show, so its value is written as
    // $0000.
    const bool macro = entry.Line < 0;
    const DebugSymbolKind kind = macro ? DebugSymbolKind::Macro : symbol.Kind;
    line.Text("symbol ").Text(name).Text(" ").Text(KindName(kind)).Word(macro ? 0 : entry.Value).Place(symbol.Place);
    line.WriteTo(file);
  }
}

void WriteCodeRanges(const DebugTableState& d, OutputFile& file) {
  RecordLine line;
  for (const DebugRange& range : d.Ranges) {
    line.Text("code").Word(range.Address).Text(" ").Number(range.Count).Place(range.Statement);
    if (range.Body.File >= 0) line.Place(range.Body);
    line.WriteTo(file);
  }
}

}  // namespace

void StartDebugTable(Assembly& a) {
  DebugTableState& d = a.Debug;
  d = DebugTableState();
  d.Active = true;
  d.BodyLines.assign(kMacroBufferSize + 2, DebugPlace());
  d.Symbols.assign(kSymbolCapacity + 1, DebugSymbol());
  // The main file takes index 0 and has no parent. Its name is read here, so it must already be in
  // OpenedFileNames.
  d.Files.push_back({a.Source.OpenedFileNames[0], -1, 0});
  d.LevelFile.fill(0);
}

// Lists each path once: a file opened again keeps its index and the parent and include line of its
// first opening. At level 0 the path must be the one StartDebugTable listed, since a new entry
// reads the level below.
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
  // Positions outside the table are ignored; NoteDebugBodyFetch gives an empty place for them.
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

// Extends the last range when the byte follows on from the same statement, and otherwise opens a
// new one, so three bytes of one statement at $0100 become a single range with Count 3.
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
    // The sum is taken in 32 bits: a range at $FFFE with two bytes ends at $10000, which never
    // equals address 0, so code that wraps gets a new range.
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
  // Labels in a body being stored define nothing yet; only the line that names the macro does.
  if (a.Macros.MacroDefinitionMode && !macroLine) return;
  const uint16_t index = SortedSymbolSearch(a, st.LabelStart, st.LabelEnd);
  if (index == 0 || index >= d.Symbols.size()) return;
  const SymbolEntry& entry = a.Symbols.SymbolTable[index];
  DebugSymbol& symbol = d.Symbols[index];
  // Only the line that defined the symbol, or gave it its last value.
  const int32_t line = a.Source.LineNumber;
  if (entry.Line != (entry.Line < 0 ? -line : line)) return;
  // The first record stands, except for the set directive, where the last assignment replaces it.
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
  WriteCodeRanges(d, file);
  // The single writes are not checked one by one; the result of closing the file decides what the
  // caller is told.
  return file.Close();
}

}  // namespace zq

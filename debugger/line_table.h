#pragma once
// The line table that `zqtran --debug FILE` writes: for every byte of the
// S-records the source line that made it (and, inside a macro expansion, the
// body line too), the program's symbols and the source files with their
// include nesting. The debugger reads it to show and step through source
// lines; docs/zqtran-debug.md describes the format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zqdbg {

/// The version this reader knows; the first line of a table is "zqtran-debug 1".
constexpr int kLineTableVersion = 1;
constexpr std::string_view kLineTableMagic = "zqtran-debug";
/// No file index: the main file's parent, a symbol defined on the command line.
constexpr int kNoFile = -1;
/// Code records may name more bytes than the address space (a program that
/// puts code twice at one address), but not without end.
constexpr uint32_t kLineTableByteCapacity = 16u * 65536u;

/// One source file read by the assembly, listed once, under the path it was
/// opened by (relative to LineTable::Folder unless absolute).
struct SourceFileEntry {
  std::string Path;
  int Parent = kNoFile;     // the file whose INCLUDE line first read it
  int32_t IncludeLine = 0;  // that line of Parent; 0 for the main file
};

/// Where a byte came from: the statement's file and line in the source as
/// read (for a macro expansion, the line of the outermost call), and for a
/// macro expansion also the macro body's line that produced it.
struct ByteOrigin {
  int File = kNoFile;
  int32_t Line = 0;
  int BodyFile = kNoFile;  // kNoFile outside a macro expansion
  int32_t BodyLine = 0;
  /// True for a byte made by a macro body line.
  bool InMacro() const { return BodyFile != kNoFile; }
};

/// A run of bytes from one statement: Count bytes from Address up.
struct CodeRange {
  uint16_t Address = 0;
  uint32_t Count = 0;  // 1 .. 65536 - Address
  ByteOrigin Origin;
};

enum class SymbolKind : uint8_t { Label, Equ, Set, Macro, Command };

/// A symbol of the program. For a macro the value means nothing (0).
struct LineSymbol {
  std::string Name;
  SymbolKind Kind = SymbolKind::Label;
  uint16_t Value = 0;
  int File = kNoFile;  // kNoFile for a symbol defined on the command line
  int32_t Line = 0;
};

struct LineTable {
  int Version = 0;
  std::string Folder;  // the folder zqtran ran in; relative paths start there
  std::vector<SourceFileEntry> Files;   // [0] is the main file
  std::vector<LineSymbol> Symbols;      // in the order of the table
  std::vector<CodeRange> Ranges;        // in the order the S-records hold them
  /// For each of the 65536 addresses, the index in Ranges of the range that put
  /// the last byte there, or -1. Filled by ReadLineTable.
  std::vector<int32_t> RangeAt;
};

/// Reads the text of a line table into `table` (replacing what it held). On a
/// bad text returns false with `error` as "LINE: what is wrong", so that the
/// file's name and a ':' before it give the usual "FILE:LINE: ..." form.
bool ReadLineTable(std::string_view text, LineTable& table, std::string& error);

/// Reads the file `path`; false with "PATH: ..." or "PATH:LINE: ..." in `error`.
bool ReadLineTableFile(const std::string& path, LineTable& table, std::string& error);

/// Where the byte at `address` came from; null where the program put none.
const ByteOrigin* OriginOf(const LineTable& table, uint16_t address);

/// The first address of the statement whose byte is at `address` (the start
/// of its range); `address` itself where there is no code.
uint16_t StatementStart(const LineTable& table, uint16_t address);

/// The file index of `path`: the exact path, else a table path that ends the
/// given one at a '/' (an editor's absolute path for a relative one), compared
/// without regard to case as zqtran opens files; kNoFile when none matches.
int FindFile(const LineTable& table, std::string_view path);

/// Where a breakpoint on a source line lands.
struct LineAddresses {
  int32_t Line = 0;                  // the line that has the code: the one asked or a later one
  bool Moved = false;                // Line is not the line asked for
  std::vector<uint16_t> Addresses;   // the first address of each statement of Line, in table order
};

/// The code of line `line` of file `file`: as the statement's line or as a
/// macro body's line (then once per expansion, and an include file read twice
/// gives both places). A line without code moves to the next line of the file
/// that has some (Moved set). Addresses is empty when no line from `line` on has code.
LineAddresses AddressesOfLine(const LineTable& table, int file, int32_t line);

/// The first of AddressesOfLine; false when there is none. `movedTo` gets the line used.
bool FirstAddressOfLine(const LineTable& table, int file, int32_t line, uint16_t& address, int32_t& movedTo);

/// The symbol named `name` (exactly, as zqtran keeps names), or null.
const LineSymbol* FindSymbol(const LineTable& table, std::string_view name);

/// The label whose value is `address` (a label before an EQU, the first of
/// several), or null.
const LineSymbol* LabelAt(const LineTable& table, uint16_t address);

/// A name for `address`: "NAME" for a label there, "NAME+N" for the nearest
/// label at most `reach` bytes below, else empty.
std::string NameForAddress(const LineTable& table, uint16_t address, uint16_t reach = 256);

/// "FILE:LINE" of the statement at `address` (with " (FILE:LINE)" of the body
/// line for a macro expansion), or empty where there is no code.
std::string SourceLineText(const LineTable& table, uint16_t address);

/// The name of a kind as the table writes it: "label", "equ", "set", "macro", "command".
std::string_view SymbolKindName(SymbolKind kind);

}  // namespace zqdbg

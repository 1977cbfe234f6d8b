/*
 * Turns the text of a line table into a LineTable and answers lookups on it by address, source
 * line, path or symbol name. ReadLineTable checks the version line, then hands the remaining lines
 * one by one to a TableReader, which appends to the table and stops at the first problem. Order
 * matters: a file index is accepted only after its file record, and a later code record takes over
 * addresses from an earlier one. RangeAt carries that result from address to range, and the
 * address and line lookups depend on it. Lookups return pointers into the table, so reading a new
 * table into it invalidates them.
 */
#include "debugger/line_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zqdbg {
namespace {

// A table of a program of 64 KiB is a few megabytes at most.
constexpr std::streamsize kLineTableFileLimit = 64 * 1024 * 1024;
// SplitFields does not check `wanted` against this, so it must stay at least the largest number
// asked for, now 7 for a code record.
constexpr int kFieldCapacity = 8;

// The fields are views into the line that was split, so they are valid only while that text lives.
struct Fields {
  std::string_view Items[kFieldCapacity];
  int Count = 0;
  std::string_view Rest;  // what follows the fields asked for
};

// Splits `line` into at most `wanted` blank-separated fields; the rest of the
// line after them (a path, which may hold blanks) goes to Rest.
Fields SplitFields(std::string_view line, int wanted) {
  Fields fields;
  size_t p = 0;
  while (fields.Count < wanted) {
    while (p < line.size() && line[p] == ' ') ++p;
    // Reached when the line has fewer fields than wanted; Count then tells the caller how many
    // there were, and Rest is empty.
    if (p >= line.size()) break;
    const size_t end = std::min(line.find(' ', p), line.size());
    fields.Items[fields.Count++] = line.substr(p, end - p);
    p = end;
  }
  while (p < line.size() && line[p] == ' ') ++p;
  fields.Rest = line.substr(std::min(p, line.size()));
  return fields;
}

// Accepts only text that is a number from end to end, between 0 and `limit`. Ten characters hold
// INT32_MAX and cannot overflow the int64_t. A limit of -1 refuses every number. `value` may be
// changed even when the result is false.
bool ReadDecimal(std::string_view text, int64_t limit, int64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  return problem == std::errc() && end == text.data() + text.size() && value >= 0 && value <= limit;
}

bool ReadHexWord(std::string_view text, uint16_t& value) {
  // One to four digits after the '$' keep the result within 16 bits, so the cast below loses
  // nothing: "$1F" gives 31, "$10000" is refused.
  if (text.size() < 2 || text.size() > 5 || text[0] != '$') return false;
  unsigned parsed = 0;
  const auto [end, problem] = std::from_chars(text.data() + 1, text.data() + text.size(), parsed, 16);
  if (problem != std::errc() || end != text.data() + text.size()) return false;
  value = static_cast<uint16_t>(parsed);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Paths are written with '%' and control characters as %XX.
bool ReadPath(std::string_view text, std::string& path) {
  path.clear();
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      path += text[k];
      continue;
    }
    // Both digits must be inside the text: "a%20b" decodes to "a b", while "a%2" is refused.
    if (k + 2 >= text.size()) return false;
    const int high = HexDigit(text[k + 1]);
    const int low = HexDigit(text[k + 2]);
    if (high < 0 || low < 0) return false;
    path += static_cast<char>(16 * high + low);
    // Skips the two digits; the loop's own ++k steps over the '%'.
    k += 2;
  }
  return !path.empty();
}

// Compares with SymbolKindName so that reading and naming share one spelling. A new kind has to be
// added to this list as well as to that switch.
bool ReadKind(std::string_view text, SymbolKind& kind) {
  for (SymbolKind k : {SymbolKind::Label, SymbolKind::Equ, SymbolKind::Set, SymbolKind::Macro, SymbolKind::Command}) {
    if (SymbolKindName(k) == text) {
      kind = k;
      return true;
    }
  }
  return false;
}

// Adds records to a table whose RangeAt already has its 65536 entries. Methods return an empty
// string for success. A failing record may leave the table partly changed, which ReadLineTable
// answers by emptying it. Use one reader for a whole table, since the byte total runs across its
// records.
class TableReader {
 public:
  explicit TableReader(LineTable& table) : table_(table) {}

  // One record; the error text without the line number.
  std::string ReadRecord(std::string_view line) {
    const Fields head = SplitFields(line, 1);
    // A blank line has no first field; the empty kind matches no record below and the line is
    // skipped.
    const std::string_view kind = head.Count == 0 ? std::string_view() : head.Items[0];
    if (kind == "file") return ReadFileRecord(line);
    if (kind == "symbol") return ReadSymbolRecord(line);
    if (kind == "code") return ReadCodeRecord(line);
    if (kind == "folder") {
      // The path is everything after the first word, so blanks inside it survive. A second folder
      // record replaces the first.
      if (!ReadPath(head.Rest, table_.Folder)) return "bad folder";
      return {};
    }
    return {};  // a record of a later minor version, or a comment
  }

 private:
  // A file index that names a file already listed, or '-' when `dashAllowed`.
  bool ReadFileIndex(std::string_view text, bool dashAllowed, int& index) const {
    if (text == "-") {
      index = kNoFile;
      return dashAllowed;
    }
    int64_t value = 0;
    // The limit is the last index listed so far, or -1 before the first file record, which refuses
    // any number. Indexes stored in the table can therefore be used on Files without another
    // check.
    if (!ReadDecimal(text, static_cast<int64_t>(table_.Files.size()) - 1, value)) return false;
    index = static_cast<int>(value);
    return true;
  }

  std::string ReadFileRecord(std::string_view line) {
    const Fields f = SplitFields(line, 4);
    if (f.Count < 4 || f.Rest.empty()) return "a file record is: file INDEX PARENT LINE PATH";
    int64_t index = 0;
    // Indexes must run 0, 1, 2 without gaps, because the record's index is also its position in
    // Files.
    if (!ReadDecimal(f.Items[1], INT32_MAX, index) || index != static_cast<int64_t>(table_.Files.size()))
      return "file index " + std::string(f.Items[1]) + " where " + std::to_string(table_.Files.size()) + " comes next";
    SourceFileEntry entry;
    int64_t includeLine = 0;
    if (index > 0 && f.Items[2] == "-") return "only the main file has no parent";
    // The entry is not in Files yet, so a parent has a lower index than its child and the chain of
    // parents cannot loop. For index 0 no number can pass, which leaves '-' as the only choice.
    if (!ReadFileIndex(f.Items[2], index == 0, entry.Parent)) return "bad parent file " + std::string(f.Items[2]);
    if (!ReadDecimal(f.Items[3], INT32_MAX, includeLine) || (entry.Parent != kNoFile && includeLine == 0))
      return "bad include line " + std::string(f.Items[3]);
    entry.IncludeLine = static_cast<int32_t>(includeLine);
    if (!ReadPath(f.Rest, entry.Path)) return "bad path";
    table_.Files.push_back(std::move(entry));
    return {};
  }

  std::string ReadSymbolRecord(std::string_view line) {
    const Fields f = SplitFields(line, 6);
    // A symbol name cannot hold blanks: an extra word would shift the fields and leave something
    // in Rest.
    if (f.Count < 6 || !f.Rest.empty()) return "a symbol record is: symbol NAME KIND $VALUE FILE LINE";
    LineSymbol symbol;
    symbol.Name = f.Items[1];
    if (!ReadKind(f.Items[2], symbol.Kind)) return "unknown symbol kind " + std::string(f.Items[2]);
    if (!ReadHexWord(f.Items[3], symbol.Value)) return "bad value " + std::string(f.Items[3]);
    if (!ReadFileIndex(f.Items[4], true, symbol.File)) return "bad file " + std::string(f.Items[4]);
    int64_t number = 0;
    if (!ReadDecimal(f.Items[5], INT32_MAX, number)) return "bad line " + std::string(f.Items[5]);
    symbol.Line = static_cast<int32_t>(number);
    table_.Symbols.push_back(std::move(symbol));
    return {};
  }

  std::string ReadCodeRecord(std::string_view line) {
    const Fields f = SplitFields(line, 7);
    // Seven fields are asked for but five are enough; six would be a body file without its line,
    // and text in Rest means an eighth field.
    if ((f.Count != 5 && f.Count != 7) || !f.Rest.empty())
      return "a code record is: code $ADDRESS COUNT FILE LINE [BODYFILE BODYLINE]";
    CodeRange range;
    int64_t count = 0;
    int64_t number = 0;
    if (!ReadHexWord(f.Items[1], range.Address)) return "bad address " + std::string(f.Items[1]);
    // The limit keeps the range inside the address space, and so the RangeAt loop below inside its
    // 65536 entries: at $FFF0 at most 16 bytes are allowed.
    if (!ReadDecimal(f.Items[2], 65536 - range.Address, count) || count == 0)
      return "bad byte count " + std::string(f.Items[2]) + " (the range must end by $FFFF)";
    range.Count = static_cast<uint32_t>(count);
    if (!ReadFileIndex(f.Items[3], false, range.Origin.File)) return "bad file " + std::string(f.Items[3]);
    if (!ReadDecimal(f.Items[4], INT32_MAX, number) || number == 0) return "bad line " + std::string(f.Items[4]);
    range.Origin.Line = static_cast<int32_t>(number);
    if (f.Count == 7) {
      if (!ReadFileIndex(f.Items[5], false, range.Origin.BodyFile)) return "bad body file " + std::string(f.Items[5]);
      if (!ReadDecimal(f.Items[6], INT32_MAX, number) || number == 0) return "bad body line " + std::string(f.Items[6]);
      range.Origin.BodyLine = static_cast<int32_t>(number);
    }
    // Counts overwritten bytes too. As a range has at least one byte, the cap of 1,048,576 bounds
    // both the RangeAt writes and the number of ranges.
    totalBytes_ += range.Count;
    if (totalBytes_ > kLineTableByteCapacity) return "more code than 16 times the address space";
    const int32_t rangeIndex = static_cast<int32_t>(table_.Ranges.size());
    // The later range wins. With 4 bytes at $1000 from range 0 and then 1 byte at $1002 from range
    // 1, the entries from $1000 up are 0, 0, 1, 0.
    for (uint32_t k = 0; k < range.Count; ++k) table_.RangeAt[range.Address + k] = rangeIndex;
    table_.Ranges.push_back(range);
    return {};
  }

  LineTable& table_;
  uint64_t totalBytes_ = 0;
};

// Returns the line at `position` without its LF or CRLF and moves past it. After a last line with
// no newline, `position` is one beyond the text's size, where substr would throw, so callers must
// test it before the next call.
std::string_view NextLine(std::string_view text, size_t& position) {
  const size_t end = std::min(text.find('\n', position), text.size());
  std::string_view line = text.substr(position, end - position);
  position = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string ReadVersionLine(std::string_view line, int& version) {
  const Fields f = SplitFields(line, 2);
  if (f.Count != 2 || f.Items[0] != kLineTableMagic || !f.Rest.empty()) return "not a zqtran line table (no \"zqtran-debug 1\" line)";
  int64_t value = 0;
  if (!ReadDecimal(f.Items[1], INT32_MAX, value) || value == 0) return "bad version " + std::string(f.Items[1]);
  if (value > kLineTableVersion)
    return "version " + std::to_string(value) + " is newer than this reader's " + std::to_string(kLineTableVersion);
  version = static_cast<int>(value);
  return {};
}

// The size test comes first because std::equal takes b's length on trust. The casts are needed
// since std::tolower is undefined for negative char values.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the range still owns its first byte (a later ORG may have put other code there).
bool RangeIsLive(const LineTable& table, size_t index) {
  // Only the first byte decides: a range that lost later bytes is still live, while one that lost
  // its first byte is not, even if it owns the rest. The size test covers a LineTable that was
  // never read.
  return table.RangeAt.size() == 65536 &&
         table.RangeAt[table.Ranges[index].Address] == static_cast<int32_t>(index);
}

// With a line of 1 or more, kNoFile matches nothing: code records have a real file, and outside a
// macro the body line is 0.
bool RangeHasLine(const CodeRange& range, int file, int32_t line) {
  return (range.Origin.File == file && range.Origin.Line == line) ||
         (range.Origin.BodyFile == file && range.Origin.BodyLine == line);
}

}  // namespace

std::string_view SymbolKindName(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Label: return "label";
    case SymbolKind::Equ: return "equ";
    case SymbolKind::Set: return "set";
    case SymbolKind::Macro: return "macro";
    case SymbolKind::Command: return "command";
  }
  return "label";
}

bool ReadLineTable(std::string_view text, LineTable& table, std::string& error) {
  table = LineTable();
  // Must come before any code record is read, as ReadCodeRecord writes into RangeAt without
  // resizing it.
  table.RangeAt.assign(65536, -1);
  error.clear();
  size_t position = 0;
  int32_t lineNumber = 1;
  std::string problem = ReadVersionLine(NextLine(text, position), table.Version);
  TableReader reader(table);
  while (problem.empty() && position < text.size()) {
    ++lineNumber;
    problem = reader.ReadRecord(NextLine(text, position));
  }
  if (problem.empty() && table.Files.empty() && !table.Ranges.empty()) problem = "code but no file record";
  if (problem.empty()) return true;
  error = std::to_string(lineNumber) + ": " + problem;
  // A failed read leaves an empty table, not the records before the bad one, and not what the
  // caller had in it.
  table = LineTable();
  table.RangeAt.assign(65536, -1);
  return false;
}

bool ReadLineTableFile(const std::string& path, LineTable& table, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  struct stat info {};
  // The S_ISREG test keeps out folders and devices, which may open without error. Failing here or
  // at the size test leaves `table` as it was, unlike a failure in the text itself.
  if (!in || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": cannot open the line table";
    return false;
  }
  if (info.st_size > kLineTableFileLimit) {
    error = path + ": too large for a line table";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ReadLineTable(text.str(), table, error)) {
    error = path + ":" + error;
    return false;
  }
  return true;
}

const ByteOrigin* OriginOf(const LineTable& table, uint16_t address) {
  if (table.RangeAt.size() != 65536) return nullptr;
  const int32_t index = table.RangeAt[address];
  return index < 0 ? nullptr : &table.Ranges[static_cast<size_t>(index)].Origin;
}

// Walks down while the byte below belongs to the same range, so it stops at a replaced byte: if a
// range starts at $1000 and $1001 was replaced, $1003 leads to $1002.
uint16_t StatementStart(const LineTable& table, uint16_t address) {
  if (table.RangeAt.size() != 65536) return address;
  const int32_t index = table.RangeAt[address];
  if (index < 0) return address;
  // Bytes of the range below may have been replaced by a later statement.
  uint16_t start = address;
  while (start > table.Ranges[static_cast<size_t>(index)].Address && table.RangeAt[start - 1u] == index) --start;
  return start;
}

// Tries exact paths over the whole table first, so that a looser match earlier in it cannot win.
// Within each pass the first file in table order is taken.
int FindFile(const LineTable& table, std::string_view path) {
  for (size_t k = 0; k < table.Files.size(); ++k)
    if (table.Files[k].Path == path) return static_cast<int>(k);
  for (size_t k = 0; k < table.Files.size(); ++k) {
    const std::string_view own = table.Files[k].Path;
    if (own.size() > path.size()) continue;
    const std::string_view tail = path.substr(path.size() - own.size());
    // The tail must begin at a folder boundary: "/w/MAIN.ASC" matches "main.asc", "/w/XMAIN.ASC"
    // does not. Testing equal sizes first avoids indexing before the start of the path.
    const bool atSlash = own.size() == path.size() || path[path.size() - own.size() - 1] == '/';
    if (atSlash && SameLetters(tail, own)) return static_cast<int>(k);
  }
  return kNoFile;
}

LineAddresses AddressesOfLine(const LineTable& table, int file, int32_t line) {
  LineAddresses result;
  int32_t best = INT32_MAX;
  for (size_t k = 0; k < table.Ranges.size(); ++k) {
    const ByteOrigin& o = table.Ranges[k].Origin;
    if (!RangeIsLive(table, k)) continue;
    if (o.File == file && o.Line >= line) best = std::min(best, o.Line);
    if (o.BodyFile == file && o.BodyLine >= line) best = std::min(best, o.BodyLine);
  }
  if (best == INT32_MAX) return result;
  result.Line = best;
  result.Moved = best != line;
  for (size_t k = 0; k < table.Ranges.size(); ++k) {
    const CodeRange& range = table.Ranges[k];
    if (!RangeIsLive(table, k) || !RangeHasLine(range, file, best)) continue;
    if (std::find(result.Addresses.begin(), result.Addresses.end(), range.Address) == result.Addresses.end())
      result.Addresses.push_back(range.Address);
  }
  return result;
}

// On false, `address` and `movedTo` keep their old values. On true, `movedTo` is set even when the
// line did not move.
bool FirstAddressOfLine(const LineTable& table, int file, int32_t line, uint16_t& address, int32_t& movedTo) {
  const LineAddresses found = AddressesOfLine(table, file, line);
  if (found.Addresses.empty()) return false;
  address = found.Addresses.front();
  movedTo = found.Line;
  return true;
}

// Names are not required to be unique; the first in table order is returned.
const LineSymbol* FindSymbol(const LineTable& table, std::string_view name) {
  for (const LineSymbol& symbol : table.Symbols)
    if (symbol.Name == name) return &symbol;
  return nullptr;
}

const LineSymbol* LabelAt(const LineTable& table, uint16_t address) {
  const LineSymbol* other = nullptr;
  for (const LineSymbol& symbol : table.Symbols) {
    // Macros are left out because their value of 0 would otherwise name address $0000.
    if (symbol.Value != address || symbol.Kind == SymbolKind::Macro) continue;
    if (symbol.Kind == SymbolKind::Label) return &symbol;
    // Remembers the first symbol of another kind, but the search goes on, since a label further
    // down takes precedence.
    if (other == nullptr) other = &symbol;
  }
  return other;
}

std::string NameForAddress(const LineTable& table, uint16_t address, uint16_t reach) {
  const LineSymbol* best = nullptr;
  for (const LineSymbol& symbol : table.Symbols) {
    // The test for a value above `address` must precede the subtraction, which would otherwise be
    // negative and pass the reach test.
    if (symbol.Kind != SymbolKind::Label || symbol.Value > address || address - symbol.Value > reach) continue;
    // The strict comparison keeps the first of several labels with the same value.
    if (best == nullptr || symbol.Value > best->Value) best = &symbol;
  }
  if (best == nullptr) return {};
  if (best->Value == address) return best->Name;
  // The distance is decimal: a label at $1010 and address $1013 give "NAME+3".
  return best->Name + "+" + std::to_string(address - best->Value);
}

std::string SourceLineText(const LineTable& table, uint16_t address) {
  const ByteOrigin* origin = OriginOf(table, address);
  if (origin == nullptr) return {};
  const auto place = [&table](int file, int32_t line) {
    // Needs no range check, because ReadCodeRecord accepts only listed files and the body file is
    // used only when InMacro is true.
    return table.Files[static_cast<size_t>(file)].Path + ":" + std::to_string(line);
  };
  std::string text = place(origin->File, origin->Line);
  if (origin->InMacro()) text += " (" + place(origin->BodyFile, origin->BodyLine) + ")";
  return text;
}

}  // namespace zqdbg

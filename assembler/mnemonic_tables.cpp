#include "assembler/mnemonic_tables.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/file_names.h"
#include "common/hex_text.h"

namespace zq {

namespace {

constexpr std::string_view kCodesFile = "CODES.ASC";
constexpr std::string_view kOffsetsFile = "OFFSETS.ASC";
constexpr std::string_view kMissingTables = "Can't find mnemonic tables";
constexpr std::array<char, kMnemonicNameLength> kEndName{'~', '~', '~', '~', '~'};

// Splits a table file into its lines, accepting a line feed alone as well as
// carriage return and line feed; a last line without its end still counts.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : Text(text) {}
  bool Next(std::string_view& line) {
    if (Position >= Text.size()) return false;
    size_t end = Text.find('\n', Position);
    if (end == std::string_view::npos) end = Text.size();
    line = Text.substr(Position, end - Position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Position = end + 1;
    ++Number;
    return true;
  }
  int LineNumber() const { return Number; }

 private:
  std::string_view Text;
  size_t Position = 0;
  int Number = 0;
};

bool IsFieldGap(char c) { return static_cast<unsigned char>(c) <= 32; }

// An optional sign, then decimal digits or "$" and hexadecimal digits, after any
// characters of codes 0 to 32, ending at the next such character. The value wraps
// to 32 bits; callers keep the low 8 or 16 bits as the file format says.
std::optional<uint32_t> ReadInteger(std::string_view line, size_t& pos) {
  while (pos < line.size() && IsFieldGap(line[pos])) ++pos;
  bool negative = false;
  if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) negative = line[pos++] == '-';
  const bool hex = pos < line.size() && line[pos] == '$';
  if (hex) ++pos;
  uint32_t value = 0;
  size_t digits = 0;
  for (; pos < line.size() && !IsFieldGap(line[pos]); ++pos, ++digits) {
    const int digit = hex ? HexDigitValue(line[pos]) : (line[pos] >= '0' && line[pos] <= '9' ? line[pos] - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
  }
  if (digits == 0) return std::nullopt;
  return negative ? 0u - value : value;
}

std::string Fault(std::string_view file, int line, std::string_view what) {
  std::ostringstream out;
  out << "Bad mnemonic table " << file << " line " << line << ": " << what;
  return out.str();
}

std::optional<std::string> ReadCodes(MnemonicTables& tables, std::string_view text) {
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(line)) {
    const int number = reader.LineNumber();
    if (tables.MnemonicCount == kMnemonicRecordCapacity)
      return Fault(kCodesFile, number, "more than 179 records");
    MnemonicEntry entry;
    size_t pos = 0;
    const auto statementClass = ReadInteger(line, pos);
    if (!statementClass) return Fault(kCodesFile, number, "the class is not an integer");
    const auto opcode = ReadInteger(line, pos);
    if (!opcode) return Fault(kCodesFile, number, "the opcode is not an integer");
    entry.Class = static_cast<StatementClass>(*statementClass);
    entry.Opcode = static_cast<uint16_t>(*opcode);
    if (!IsKnownClass(entry.Class))
      return Fault(kCodesFile, number,
                   "class " + std::to_string(entry.Class) + " is not one the assembler knows");
    ++pos;  // the one separator character after the opcode
    for (int k = 0; k < kMnemonicNameLength && pos < line.size(); ++k) entry.Name[k] = line[pos++];
    tables.MnemonicTable[tables.MnemonicCount++] = entry;
  }
  if (tables.MnemonicCount == 0) return Fault(kCodesFile, 1, "no records");
  tables.MnemonicTable[tables.MnemonicCount].Name = kEndName;
  return std::nullopt;
}

std::optional<std::string> ReadOffsets(MnemonicTables& tables, std::string_view text) {
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(line)) {
    const int number = reader.LineNumber();
    if (tables.OffsetRowCount == kOffsetRows) return Fault(kOffsetsFile, number, "more than 11 lines");
    auto& row = tables.OffsetTable[tables.OffsetRowCount];
    size_t pos = 0;
    for (int field = 0; field < kOffsetFields; ++field) {
      const auto value = ReadInteger(line, pos);
      if (!value)
        return Fault(kOffsetsFile, number,
                     "field " + std::to_string(field + 1) + " of 10 is not an integer");
      auto& cell = row[field % kAddressingModes];
      (field < kAddressingModes ? cell.OpcodeOffset : cell.Length) = static_cast<uint16_t>(*value);
    }
    ++tables.OffsetRowCount;
  }
  return std::nullopt;
}

// Every form a row offers must hold its opcode and operand bytes, and the IndexedX
// cell must exist: a mode the row lacks is encoded with it after error 213.
std::optional<std::string> CheckRow(const MnemonicTables& tables, const MnemonicEntry& entry,
                                    int recordLine) {
  const int row = OffsetRowOf(entry.Class);
  const std::string cls = "class " + std::to_string(entry.Class);
  if (row > tables.OffsetRowCount)
    return Fault(kCodesFile, recordLine,
                 cls + " needs line " + std::to_string(row) + " of OFFSETS.ASC, which has " +
                     std::to_string(tables.OffsetRowCount));
  if (OffsetCell(tables, AddressingMode::IndexedX, row).OpcodeOffset == kModeNotAvailable)
    return Fault(kOffsetsFile, row, "the IndexedX form (field 4) is missing");
  const int operands = entry.Class == kClassBitBranch ? 3 : entry.Class == kClassBitManipulation ? 2 : 1;
  for (int mode = 1; mode <= kAddressingModes; ++mode) {
    const OffsetEntry& cell = OffsetCell(tables, static_cast<AddressingMode>(mode), row);
    if (cell.OpcodeOffset == kModeNotAvailable) continue;
    const uint16_t opcode = static_cast<uint16_t>(entry.Opcode + cell.OpcodeOffset);
    const int least = (opcode > 0xFF ? 2 : 1) + operands;
    if (cell.Length < least || cell.Length > kMaxInstructionLength)
      return Fault(kOffsetsFile, row,
                   "length " + std::to_string(cell.Length) + " of mode " + std::to_string(mode) +
                       " does not fit the " + cls + " record of CODES.ASC line " +
                       std::to_string(recordLine));
  }
  return std::nullopt;
}

std::optional<std::string> CheckRows(const MnemonicTables& tables) {
  for (int slot = 0; slot < tables.MnemonicCount; ++slot) {
    const MnemonicEntry& entry = tables.MnemonicTable[slot];
    if (OffsetRowOf(entry.Class) == 0) continue;
    if (auto fault = CheckRow(tables, entry, slot + 1)) return fault;
  }
  return std::nullopt;
}

std::optional<std::string> ReadFile(const std::string& path) {
  const std::string found = InputPathFor(path);
  // A folder of that name opens but cannot be read: the tables are missing, not malformed.
  if (!IsRegularFile(found)) return std::nullopt;
  std::ifstream in(found, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

TableLoadResult Failed(MnemonicTables& tables, std::string message) {
  tables = MnemonicTables{};
  return {false, std::move(message)};
}

TableLoadResult Missing(MnemonicTables& tables) {
  TableLoadResult result = Failed(tables, std::string(kMissingTables));
  result.Missing = true;
  return result;
}

}  // namespace

bool IsKnownClass(StatementClass c) {
  return (c >= 1 && c <= kLastInstructionClass) || (c >= kClassFill && c <= kClassIfNonZero) ||
         (c >= kClassIfPositive && c <= kClassInclude) || c == kClassNoOperation;
}

TableLoadResult LoadMnemonicTablesFromText(MnemonicTables& tables, std::string_view codesText,
                                           std::string_view offsetsText) {
  tables = MnemonicTables{};
  if (auto fault = ReadCodes(tables, codesText)) return Failed(tables, *fault);
  if (auto fault = ReadOffsets(tables, offsetsText)) return Failed(tables, *fault);
  if (auto fault = CheckRows(tables)) return Failed(tables, *fault);
  BuildOperationIndex(tables);
  return {true, ""};
}

TableLoadResult LoadMnemonicTables(MnemonicTables& tables, const std::string& tableDirectory) {
  // OFFSETS.ASC is not tried when CODES.ASC is missing.
  const auto codes = ReadFile(tableDirectory + std::string(kCodesFile));
  if (!codes) return Missing(tables);
  const auto offsets = ReadFile(tableDirectory + std::string(kOffsetsFile));
  if (!offsets) return Missing(tables);
  return LoadMnemonicTablesFromText(tables, *codes, *offsets);
}

TableLoadResult FindMnemonicTables(MnemonicTables& tables, std::initializer_list<std::string_view> places) {
  std::string tried;
  for (std::string_view place : places) {
    if (place.empty() && !tried.empty()) continue;
    TableLoadResult result = LoadMnemonicTables(tables, std::string(place));
    if (!result.Missing) return result;
    tried += (tried.empty() ? " in " : " or ") + std::string(place.empty() ? "./" : place);
  }
  TableLoadResult result = Missing(tables);
  result.Message += tried;
  return result;
}

SearchKey MakeSearchKey(SearchKind kind, std::string_view text) {
  SearchKey key;
  if (text.size() > kSearchKeyLength) text = text.substr(0, kSearchKeyLength);
  if (kind == SearchKind::Symbol) {
    key.Length = kSearchKeyLength;
    for (int k = 0; k < key.Length; ++k) key.Text[k] = k < static_cast<int>(text.size()) ? text[k] : ' ';
    return key;
  }
  key.Length = kMnemonicNameLength;
  for (int k = 0; k < key.Length; ++k) {
    const char c = k < static_cast<int>(text.size()) ? text[k] : ' ';
    key.Text[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

int CompareSlotName(const SearchKey& key, std::string_view slotName) {
  const size_t common = std::min<size_t>(key.Length, slotName.size());
  for (size_t k = 0; k < common; ++k) {
    const auto a = static_cast<unsigned char>(key.Text[k]);
    const auto b = static_cast<unsigned char>(slotName[k]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (static_cast<size_t>(key.Length) == slotName.size()) return 0;
  return static_cast<size_t>(key.Length) < slotName.size() ? -1 : 1;
}

namespace {

// The binary search itself, for a key of five characters as they stand.
uint16_t SearchOperation(const MnemonicTables& tables, const SearchKey& key) {
  const uint16_t slot = SortedSearchKey(key, 1, tables.MnemonicCount,
                                        [&](uint16_t k) { return SlotNameOf(tables.MnemonicTable[k]); });
  // With a single record the search compares slot 1, the "~~~~~" end mark, which is
  // no operation.
  return slot < tables.MnemonicCount ? slot : 0;
}

uint64_t PackedName(const std::array<char, kMnemonicNameLength>& name) {
  uint64_t packed = 0;
  for (int k = 0; k < kMnemonicNameLength; ++k)
    packed |= static_cast<uint64_t>(static_cast<unsigned char>(name[static_cast<size_t>(k)])) << (8 * k);
  return packed;
}

// The key MakeSearchKey forms for an operation name, packed: the first five
// characters in upper case, blanks after a shorter name.
uint64_t PackedOperationKey(std::string_view text) {
  std::array<unsigned char, sizeof(uint64_t)> bytes{' ', ' ', ' ', ' ', ' ', 0, 0, 0};
  const size_t length = text.size() < kMnemonicNameLength ? text.size() : kMnemonicNameLength;
  for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<unsigned char>(text[k]);
  uint64_t packed = 0;
  for (size_t k = 0; k < bytes.size(); ++k) packed |= static_cast<uint64_t>(bytes[k]) << (8 * k);
  // Every statement looks its operation up: the small letters of all five
  // characters are raised at once. A byte is small when its low seven bits lie
  // in 'a'..'z' and its top bit is clear; no sum here carries into the next byte.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTops = 0x8080808080808080ull;
  const uint64_t low7 = packed & ~kTops;
  const uint64_t fromA = low7 + kOnes * (0x80 - 'a');
  const uint64_t beyondZ = low7 + kOnes * (0x80 - 'z' - 1);
  const uint64_t small = fromA & ~beyondZ & ~packed & kTops;
  return packed - (small >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

size_t IndexHome(uint64_t key) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 55) & (kOperationIndexSize - 1);
}

}  // namespace

void BuildOperationIndex(MnemonicTables& tables) {
  tables.OperationIndex.fill(OperationIndexEntry{});
  // The search finds a slot only for a key equal to its name, so every other
  // key gives 0: only the names of the table need an entry.
  for (int slot = 1; slot <= tables.MnemonicCount; ++slot) {
    const std::array<char, kMnemonicNameLength>& name = tables.MnemonicTable[static_cast<size_t>(slot)].Name;
    const uint64_t key = PackedName(name);
    size_t i = IndexHome(key);
    while (tables.OperationIndex[i].Used && tables.OperationIndex[i].Key != key) i = (i + 1) & (kOperationIndexSize - 1);
    if (tables.OperationIndex[i].Used) continue;  // a name met before
    SearchKey searchKey;
    searchKey.Length = kMnemonicNameLength;
    std::copy(name.begin(), name.end(), searchKey.Text.begin());
    tables.OperationIndex[i] = OperationIndexEntry{key, static_cast<uint8_t>(SearchOperation(tables, searchKey)), true};
  }
  tables.OperationIndexBuilt = true;
}

uint16_t FindOperation(const MnemonicTables& tables, std::string_view operationText) {
  if (!tables.OperationIndexBuilt)
    return SearchOperation(tables, MakeSearchKey(SearchKind::OperationName, operationText));
  const uint64_t key = PackedOperationKey(operationText);
  for (size_t i = IndexHome(key); tables.OperationIndex[i].Used; i = (i + 1) & (kOperationIndexSize - 1)) {
    if (tables.OperationIndex[i].Key == key) return tables.OperationIndex[i].Slot;
  }
  return 0;
}

}  // namespace zq

#pragma once
// The instruction set and the directive names, read at start-up from CODES.ASC and
// OFFSETS.ASC; the assembler itself knows only class codes and addressing modes.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zq {

constexpr int kMnemonicSlots = 180;                       // slot 0 .. 179
constexpr int kMnemonicRecordCapacity = kMnemonicSlots - 1;  // one slot stays for "~~~~~"
constexpr int kMnemonicNameLength = 5;
constexpr int kOffsetRows = 11;       // OffsetRow 1 .. 11 = classes 5 .. 15
constexpr int kAddressingModes = 5;   // Immediate .. IndexedY
constexpr int kOffsetFields = 2 * kAddressingModes;  // per OFFSETS.ASC line
constexpr uint16_t kModeNotAvailable = 255;          // OpcodeOffset of a missing mode
constexpr int kMaxInstructionLength = 8;             // longest Length a cell may give
constexpr int kSearchKeyLength = 8;                  // SortedSearch cuts its key to this

/// How an instruction's operand is given; 0 is the relative branch of classes 3 and 4.
enum class AddressingMode : uint8_t {
  Relative = 0,
  Immediate = 1,
  Direct = 2,
  Extended = 3,
  IndexedX = 4,
  IndexedY = 5,
};

/// The class code of a mnemonic table entry: 1 to 15 machine instructions, 101 to 124
/// directives, 199 a line without operation. Kept as the file's byte, since a table
/// entry may hold any value until the loader has checked it.
using StatementClass = uint8_t;

constexpr StatementClass kClassInherent = 1;          // 1 opcode byte, no operand
constexpr StatementClass kClassInherentPrefixed = 2;  // prefix and opcode, no operand
constexpr StatementClass kClassBranch = 3;            // opcode and displacement
constexpr StatementClass kClassBranchPrefixed = 4;    // prefix, opcode and displacement
constexpr StatementClass kFirstTableClass = 5;        // OffsetRow 1
constexpr StatementClass kClassImmediateByte = 5;     // its Immediate operand is 8-bit
constexpr StatementClass kClassNoDirectByValue = 7;   // plain operand never Direct
constexpr StatementClass kClassBitManipulation = 14;  // address, mask
constexpr StatementClass kClassBitBranch = 15;        // address, mask, target
constexpr StatementClass kLastInstructionClass = 15;

constexpr StatementClass kClassFill = 101;
constexpr StatementClass kClassEnd = 102;
constexpr StatementClass kClassMacroEnd = 103;
constexpr StatementClass kClassEquate = 104;
constexpr StatementClass kClassByteConstants = 105;
constexpr StatementClass kClassString = 106;
constexpr StatementClass kClassWordConstants = 107;
constexpr StatementClass kClassMacro = 108;
constexpr StatementClass kClassName = 109;
constexpr StatementClass kClassOption = 110;
constexpr StatementClass kClassOrigin = 111;
constexpr StatementClass kClassPage = 112;
constexpr StatementClass kClassReserve = 113;
constexpr StatementClass kClassSet = 114;
constexpr StatementClass kClassSpace = 115;
constexpr StatementClass kClassConditionalEnd = 116;
constexpr StatementClass kClassIfMatch = 117;
constexpr StatementClass kClassIfNoMatch = 118;
constexpr StatementClass kClassIfZero = 119;
constexpr StatementClass kClassIfNonZero = 120;
constexpr StatementClass kClassIfPositive = 122;
constexpr StatementClass kClassIfNegative = 123;
constexpr StatementClass kClassInclude = 124;
constexpr StatementClass kClassNoOperation = 199;

/// True for the class codes the assembler distinguishes (1-15, 101-120, 122-124, 199).
bool IsKnownClass(StatementClass statementClass);

/// True for the machine instruction classes 1 to 15.
inline bool IsInstructionClass(StatementClass c) { return c >= 1 && c <= kLastInstructionClass; }

/// The OffsetTable row of a table-driven class (5 to 15), 0 for every other class.
inline int OffsetRowOf(StatementClass c) {
  return c >= kFirstTableClass && c <= kLastInstructionClass ? c - 4 : 0;
}

/// One operation name: padded with blanks to 5 characters, compared byte by byte.
struct MnemonicEntry {
  std::array<char, kMnemonicNameLength> Name{' ', ' ', ' ', ' ', ' '};
  uint16_t Opcode = 0;  // above 0xFF: prefix byte in the high byte
  StatementClass Class = 0;
};

/// The opcode offset and total length of one addressing mode of one row.
struct OffsetEntry {
  uint16_t OpcodeOffset = kModeNotAvailable;
  uint16_t Length = 0;
};

// Operation names are looked up on every line: a hash index beside the sorted
// table gives the slot that the binary search would give, in one probe or two.
constexpr int kOperationIndexSize = 512;  // a power of two, well above the slots

struct OperationIndexEntry {
  uint64_t Key = 0;  // the five name characters, first in the low byte
  uint8_t Slot = 0;  // what the binary search returns for that name
  bool Used = false;
};

/// Both tables, filled once before pass 1 and only read afterwards.
struct MnemonicTables {
  std::array<MnemonicEntry, kMnemonicSlots> MnemonicTable{};
  uint8_t MnemonicCount = 0;  // records read; slot MnemonicCount holds "~~~~~"
  std::array<OperationIndexEntry, kOperationIndexSize> OperationIndex{};
  bool OperationIndexBuilt = false;  // tables filled by hand are searched directly
  // [row - 1][mode - 1]; rows beyond OffsetRowCount were not in the file.
  std::array<std::array<OffsetEntry, kAddressingModes>, kOffsetRows> OffsetTable{};
  uint8_t OffsetRowCount = 0;
};

/// The cell of `mode` (1 to 5) in `row` (1 to 11).
inline const OffsetEntry& OffsetCell(const MnemonicTables& tables, AddressingMode mode, int row) {
  return tables.OffsetTable[row - 1][static_cast<int>(mode) - 1];
}

/// The outcome of loading the tables; Message is the line to show when !Ok.
struct TableLoadResult {
  bool Ok = false;
  std::string Message;
  bool Missing = false;  // a file was not there (rather than malformed)
};

/// Reads `tableDirectory` + "CODES.ASC" and + "OFFSETS.ASC" into `tables`. A missing
/// file gives "Can't find mnemonic tables"; a malformed one (too many records or rows, a
/// field that is not an integer, an unknown class, a class whose row OFFSETS.ASC lacks)
/// gives a message naming the file, line and fault. On failure the tables are empty.
TableLoadResult LoadMnemonicTables(MnemonicTables& tables, const std::string& tableDirectory);

/// LoadMnemonicTables from the first of `places` that holds both files: the first place
/// always (empty: the current folder), a later one when it is not empty. A malformed table ends the search with its message; when no place holds
/// them the message names every place tried: "Can't find mnemonic tables in A or B".
TableLoadResult FindMnemonicTables(MnemonicTables& tables, std::initializer_list<std::string_view> places);

/// The same from the two files' contents, for callers that hold the text already.
TableLoadResult LoadMnemonicTablesFromText(MnemonicTables& tables, std::string_view codesText,
                                           std::string_view offsetsText);

/// What SortedSearch looks for, and so how it forms its key.
enum class SearchKind : uint8_t { Symbol = 0, OperationName = 1, OptionKeyword = 2 };

/// A search key: the text cut to 8 characters; for operation names and option keywords
/// upper case, cut to 5 and padded to 5, for symbols padded to 8 as written.
struct SearchKey {
  std::array<char, kSearchKeyLength> Text{};
  int Length = 0;
};

/// The key SortedSearch compares, built from the text between its first and end position.
SearchKey MakeSearchKey(SearchKind kind, std::string_view text);

/// Byte-wise comparison of a key with a padded slot name (<0, 0, >0); the shorter
/// string first when one is a prefix of the other.
int CompareSlotName(const SearchKey& key, std::string_view slotName);

/// Binary search over slots low..high of a table sorted by name, exactly as the tables
/// are ordered (nothing is sorted here): slot `high` is compared only when low = high,
/// so with low 1 and high = count only slots 1 .. count-1 are found. `slotName(k)` gives
/// the padded name of slot k. Returns the slot found, 0 when not found.
template <class SlotName>
uint16_t SortedSearchKey(const SearchKey& key, uint16_t low, uint16_t high, SlotName&& slotName) {
  unsigned lo = low, hi = high, previous = 0;
  for (;;) {
    const unsigned mid = (lo + hi) / 2;
    if (mid == previous) return 0;
    const int order = CompareSlotName(key, slotName(static_cast<uint16_t>(mid)));
    if (order == 0) return static_cast<uint16_t>(mid);
    if (order > 0) lo = mid; else hi = mid;
    previous = mid;
  }
}

/// SortedSearchKey with the key that `kind` makes of `text`.
template <class SlotName>
uint16_t SortedSearch(SearchKind kind, std::string_view text, uint16_t low, uint16_t high,
                      SlotName&& slotName) {
  return SortedSearchKey(MakeSearchKey(kind, text), low, high, slotName);
}

/// The padded name of a mnemonic slot.
inline std::string_view SlotNameOf(const MnemonicEntry& entry) {
  return std::string_view(entry.Name.data(), entry.Name.size());
}

/// SortedSearch of an operation name over slots 1 .. MnemonicCount: the slot found, or
/// 0 (whose Class and Opcode an unknown operation is processed with).
uint16_t FindOperation(const MnemonicTables& tables, std::string_view operationText);

/// Fills the OperationIndex from the loaded table (LoadMnemonicTables does this).
void BuildOperationIndex(MnemonicTables& tables);

}  // namespace zq

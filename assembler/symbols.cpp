/*
 * Stores labels and macro names under keys of eight characters and finds them again through a hash
 * index. Entries count from 1, SymbolCount is the next free one, and 0 means not found; a positive
 * Line marks a label, a negative one a macro name. While the table is unsorted the index grows
 * with AddSymbol; once SortSymbols has moved the entries, SortedSymbolSearch rebuilds it and keeps
 * the binary search's answer for each name.
 */
#include "assembler/symbols.h"

#include <cstring>

#include "assembler/assembly.h"

namespace zq {
namespace {

using NameKey = std::array<char, kSymbolNameLength>;

// The name as it is stored: the first 8 characters, padded with blanks.
NameKey KeyOf(std::string_view text) {
  // Names alike in their first 8 characters are one symbol: LONGNAME1 and LONGNAME2 both become
  // LONGNAME.
  NameKey key;
  key.fill(' ');
  const size_t length = text.size() < key.size() ? text.size() : key.size();
  if (length > 0) std::memcpy(key.data(), text.data(), length);  // an empty field has no data pointer
  return key;
}

size_t HashOf(const NameKey& key) {
  uint32_t hash = 2166136261u;
  for (char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash & (kSymbolIndexSize - 1);
}

static_assert((kSymbolIndexSize & (kSymbolIndexSize - 1)) == 0 && kSymbolIndexSize > 2 * kSymbolCapacity,
              "the index is a power of two with room to spare");

// Slots hold the entry number plus 1, so entry 5 is stored as 6 and 0 marks a free slot. The probe
// ends because the index stays less than half full; freeing a single slot would cut off names
// stored behind it.
uint16_t IndexLookup(const SymbolTableState& symbols, const NameKey& key) {
  for (size_t slot = HashOf(key);; slot = (slot + 1) & (kSymbolIndexSize - 1)) {
    const uint16_t stored = symbols.Index[slot];
    if (stored == 0) return 0;
    if (symbols.SymbolTable[stored - 1u].Name == key) return static_cast<uint16_t>(stored - 1u);
  }
}

void IndexInsert(SymbolTableState& symbols, uint16_t entry) {
  size_t slot = HashOf(symbols.SymbolTable[entry].Name);
  while (symbols.Index[slot] != 0) slot = (slot + 1) & (kSymbolIndexSize - 1);
  symbols.Index[slot] = static_cast<uint16_t>(entry + 1u);
}

bool NameLess(const NameKey& a, const NameKey& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

}  // namespace

uint16_t LinearSymbolSearch(Assembly& a, int first, int end, uint16_t i, uint16_t limit) {
  SymbolTableState& symbols = a.Symbols;
  const NameKey key = KeyOf(a.Line().Span(first, end));
  // The index answers for the whole unsorted table only; a partial range or a sorted table takes
  // the scan below, where limit itself is excluded.
  if (!symbols.Sorted && i == 1 && limit == symbols.SymbolCount) return IndexLookup(symbols, key);
  while (i < limit && i <= kSymbolCapacity && symbols.SymbolTable[i].Name != key) ++i;
  return i >= limit || i > kSymbolCapacity ? 0 : i;
}

namespace {

// The binary search over the sorted table, as every pass-2 look-up is defined.
uint16_t BinarySymbolSearch(const SymbolTableState& symbols, std::string_view text) {
  if (symbols.SymbolCount <= 1) return 0;  // the search would compare the unused entry 1
  return SortedSearch(SearchKind::Symbol, text, 1, symbols.SymbolCount, [&symbols](uint16_t slot) {
    const SymbolEntry& entry = symbols.SymbolTable[slot < symbols.SymbolTable.size() ? slot : 0];
    return std::string_view(entry.Name.data(), entry.Name.size());
  });
}

// The index of the sorted table, with the binary search's answer for each name:
// a pass-2 look-up is then one hash probe with the very same result.
void BuildSortedIndex(SymbolTableState& symbols) {
  symbols.Index.fill(0);
  const uint16_t count = symbols.SymbolCount <= kSymbolCapacity + 1 ? symbols.SymbolCount : kSymbolCapacity + 1;
  for (uint16_t entry = 1; entry < count; ++entry) {
    const NameKey& name = symbols.SymbolTable[entry].Name;
    if (IndexLookup(symbols, name) != 0) continue;  // the answer for this name is kept already
    IndexInsert(symbols, entry);
    // In a table out of order or with equal names the binary search can give another entry than
    // this one, or 0, so its answer is kept beside the index.
    symbols.SortedResult[entry] = BinarySymbolSearch(symbols, std::string_view(name.data(), name.size()));
  }
  symbols.SortedIndexBuilt = true;
  symbols.SortedIndexCount = symbols.SymbolCount;
}

}  // namespace

uint16_t SortedSymbolSearch(Assembly& a, int first, int end) {
  SymbolTableState& symbols = a.Symbols;
  if (!symbols.SortedIndexBuilt || symbols.SortedIndexCount != symbols.SymbolCount) BuildSortedIndex(symbols);
  // A symbol's key is its first 8 characters padded with blanks, as KeyOf makes it.
  const uint16_t entry = IndexLookup(symbols, KeyOf(a.Line().Span(first, end)));
  return entry == 0 ? 0 : symbols.SortedResult[entry];
}

uint16_t FindSymbol(Assembly& a, int first, int end) {
  if (a.Run.PassNumber == 2) return SortedSymbolSearch(a, first, end);
  return LinearSymbolSearch(a, first, end, 1, a.Symbols.SymbolCount);
}

void AddSymbol(Assembly& a, int first, int last) {
  SymbolTableState& symbols = a.Symbols;
  // Here last is the position of the final character, not one past it: a name at 1 to 10 is cut to
  // 1 to 8.
  if (last - first + 1 > kSymbolNameLength) last = first + kSymbolNameLength - 1;
  // Entries 1 to kSymbolCapacity are usable, so the count may reach one more. On failure the count
  // stays put, which is how DefineLabel notices it.
  if (symbols.SymbolCount > kSymbolCapacity) {
    ReportError(a, kErrorSymbolTableFull, a.Source.LineNumber, 1);
    a.Run.AbortRequested = true;
    return;
  }
  SymbolEntry& entry = symbols.SymbolTable[symbols.SymbolCount];
  entry.Name = KeyOf(a.Line().Span(first, last + 1));
  entry.Value = a.Run.LocationCounter;
  entry.Line = a.Source.LineNumber;
  if (!symbols.Sorted) IndexInsert(symbols, symbols.SymbolCount);
  ++symbols.SymbolCount;
  symbols.SortedIndexBuilt = false;
}

bool LabelConflict(Assembly& a, uint16_t index) {
  const int line = a.Symbols.SymbolTable[index].Line;
  const int lineNumber = a.Source.LineNumber;
  const bool conflict = (line < 0 && line != -lineNumber) || (line > 0 && line != lineNumber);
  a.Statement.LabelNewlyDefined = !conflict;
  return conflict;
}

void DefineLabel(Assembly& a) {
  StatementState& st = a.Statement;
  int position = st.ScanPosition;
  ScanField(a.Line(), position, st.LabelStart, kBlankSet);
  st.LabelEnd = position;
  st.ScanPosition = position;
  st.LabelNewlyDefined = false;
  st.DuplicateLabel = false;
  // The label is bounded before this test in any case, because ProcessLine goes on from
  // ScanPosition.
  if (a.Macros.MacroDefinitionMode || !a.Run.AssemblyEnabled) return;
  const bool nameStart = kNameStartSet.Contains(a.Line().At(st.LabelStart));
  if (a.Run.PassNumber == 2) {
    if (!nameStart) {
      ReportError(a, kErrorBadLabelStart, a.Source.LineNumber, 1);
      return;
    }
    const uint16_t index = SortedSymbolSearch(a, st.LabelStart, st.LabelEnd);
    if (index > 0 && LabelConflict(a, index)) st.DuplicateLabel = true;
    return;
  }
  // Pass 1, and the command line before it.
  if (!nameStart) return;
  const uint16_t index = LinearSymbolSearch(a, st.LabelStart, st.LabelEnd, 1, a.Symbols.SymbolCount);
  if (index == 0) {
    const uint16_t before = a.Symbols.SymbolCount;
    AddSymbol(a, st.LabelStart, st.LabelEnd - 1);
    st.LabelNewlyDefined = a.Symbols.SymbolCount != before;
  } else if (LabelConflict(a, index)) {
    st.DuplicateLabel = true;
  }
}

uint16_t FindMacroName(Assembly& a, int first, int end) {
  const uint16_t index = FindSymbol(a, first, end);
  if (index == 0 || a.Symbols.SymbolTable[index].Line > 0) {
    if (!a.Options.TextMode) ReportError(a, kErrorNotMacro, a.Source.LineNumber, 11);
    return 0;
  }
  if (a.Symbols.SymbolTable[index].Line < -a.Source.LineNumber) {
    ReportError(a, kErrorMacroBeforeDefinition, a.Source.LineNumber, 11);
    return 0;
  }
  if (!MacroCallAllowed(a)) return 0;  // nested too deep: error 238 only
  return index;
}

void SortSymbols(Assembly& a, int low, int high) {
  auto& table = a.Symbols.SymbolTable;
  // Index slots name entries by position, so the index kept while adding no longer fits once
  // entries move; Sorted turns LinearSymbolSearch away from it.
  a.Symbols.Sorted = true;
  a.Symbols.SortedIndexBuilt = false;  // the entries move
  if (low + 1 == high) {
    if (NameLess(table[static_cast<size_t>(high)].Name, table[static_cast<size_t>(low)].Name))
      std::swap(table[static_cast<size_t>(low)], table[static_cast<size_t>(high)]);
    return;
  }
  if (low + 1 > high) return;
  const NameKey pivot = table[static_cast<size_t>((low + high) / 2)].Name;
  int i = low;
  int j = high;
  do {
    while (NameLess(table[static_cast<size_t>(i)].Name, pivot)) ++i;
    while (NameLess(pivot, table[static_cast<size_t>(j)].Name)) --j;
    if (i < j) {
      std::swap(table[static_cast<size_t>(i)], table[static_cast<size_t>(j)]);
      ++i;
      --j;
    }
  } while (i < j);
  // If i and j meet after a swap, that entry was not compared with the pivot, so both ranges
  // include it: C B A becomes A B C with i and j at 2, then 1 to 2 and 2 to 3 are sorted.
  SortSymbols(a, low, j);
  SortSymbols(a, i, high);
}

}  // namespace zq

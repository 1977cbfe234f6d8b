#pragma once
// The symbol table: labels, equates, command-line symbols and macro names, filled
// in pass 1 in order of definition, sorted between the passes, searched in pass 2.
#include <array>
#include <cstdint>
#include <string_view>

namespace zq {

struct Assembly;

constexpr int kSymbolCapacity = 1000;
constexpr int kSymbolNameLength = 8;
// Pass 1 finds a name through this index instead of a scan of the table; the
// result is the same, since a name is added only when it is not found.
constexpr int kSymbolIndexSize = 4096;

struct SymbolEntry {
  std::array<char, kSymbolNameLength> Name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  uint16_t Value = 0;  // for a macro name: where its body is stored
  int32_t Line = 0;    // > 0: the defining line; < 0: minus the line of a macro directive
};

struct SymbolTableState {
  std::array<SymbolEntry, kSymbolCapacity + 1> SymbolTable{};  // entry 0 is never a symbol
  uint16_t SymbolCount = 1;  // the next free entry
  // Pass 1: entry + 1 by name hash, 0 free. Once sorted, the same for the sorted
  // table, rebuilt on the first search after the table changed.
  std::array<uint16_t, kSymbolIndexSize> Index{};
  bool Sorted = false;
  // The sorted table's search finds a name only where it is equal to an
  // entry's name, so its result for every name can be kept beside the entry.
  std::array<uint16_t, kSymbolCapacity + 1> SortedResult{};
  bool SortedIndexBuilt = false;
  uint16_t SortedIndexCount = 0;  // the SymbolCount it was built for
};

/// The entry named by the line's positions first .. end-1 (8 characters count),
/// searched from entry `i` to `limit` - 1; 0 when there is none.
uint16_t LinearSymbolSearch(Assembly& assembly, int first, int end, uint16_t i, uint16_t limit);
/// The same by binary search over the sorted table (pass 2).
uint16_t SortedSymbolSearch(Assembly& assembly, int first, int end);
/// The pass's own search: linear while the table grows, binary once it is sorted.
uint16_t FindSymbol(Assembly& assembly, int first, int end);

/// Adds positions first .. last as a new symbol with the LocationCounter and the
/// LineNumber; error 321 and an abort when the table is full.
void AddSymbol(Assembly& assembly, int first, int last);
/// The label field at column 1: defined in pass 1, checked in pass 2 (error 202),
/// a definition on another line marked as duplicate.
void DefineLabel(Assembly& assembly);
/// True when entry `index` was defined on another line; sets LabelNewlyDefined.
bool LabelConflict(Assembly& assembly, uint16_t index);
/// The macro entry named by the operation field, or 0 (errors 260, 266).
uint16_t FindMacroName(Assembly& assembly, int first, int end);
/// Sorts entries low .. high by name.
void SortSymbols(Assembly& assembly, int low, int high);

}  // namespace zq

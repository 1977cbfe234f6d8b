/*
 * Writes the symbol entries as a page of two columns, running down the left one first, and tells
 * labels from macro names by whether their line is positive.
 */
#include "assembler/symbol_listing.h"

#include <cstdio>

#include "assembler/assembly.h"
#include "common/hex_text.h"

namespace zq {
namespace {

void WriteEntry(OutputFile& file, const SymbolEntry& entry, bool left) {
  file.Write(std::string_view(entry.Name.data(), entry.Name.size()));
  file.PutBlanks(12);
  if (entry.Line > 0) {
    file.Write(HexText(entry.Value, 4));
    if (left) file.PutBlanks(4);
  } else {
    file.Write("MACRO");
    if (left) file.PutBlanks(9);
  }
}

}  // namespace

void WriteSymbolListing(Assembly& a, int first, int last) {
  OutputFile& file = a.Listing.File;
  a.Listing.PageLineCount = 3;
  file.Put('\f');
  file.EndLine();
  char count[48];
  std::snprintf(count, sizeof count, "SYMBOL TABLE:  Total Entries=%5d", last - first + 1);
  file.Write(count);
  file.EndLine();
  file.EndLine();
  const int rows = (last - first + 2) / 2;
  const auto& table = a.Symbols.SymbolTable;
  // Five entries from 1 give three rows: entry 1 stands beside 4, 2 beside 5, and 3 alone because
  // 6 is past the last.
  for (int k = first; k <= rows; ++k) {
    WriteEntry(file, table[static_cast<size_t>(k)], true);
    if (k + rows <= last) WriteEntry(file, table[static_cast<size_t>(k + rows)], false);
    file.EndLine();
    CountListingLine(a);
  }
}

}  // namespace zq

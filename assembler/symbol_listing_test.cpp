// The symbol table at the end of the listing, written from a table filled here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assembler/symbol_listing.h"
#include "assembler/symbols.h"
#include "assembler/test_support.h"

namespace zq {
namespace {

using namespace zq::testing_support;

struct Symbol {
  std::string name;
  uint16_t value;
  int32_t line;  // not positive: a macro name
};

// The listing text that WriteSymbolListing appends for `symbols` (already sorted).
std::string SymbolListingOf(const std::vector<Symbol>& symbols) {
  ScratchDir dir;
  AssemblerEnvironment environment;
  std::unique_ptr<Assembly> a = NewAssembly(environment);
  a->Source.SourceFileNames[0] = "C:PROG.ASC";
  EXPECT_TRUE(a->Listing.File.Create(dir.File("PROG.LST")));
  for (const Symbol& symbol : symbols) {
    SymbolEntry& entry = a->Symbols.SymbolTable[a->Symbols.SymbolCount++];
    for (size_t k = 0; k < symbol.name.size(); ++k) entry.Name[k] = symbol.name[k];
    entry.Value = symbol.value;
    entry.Line = symbol.line;
  }
  WriteSymbolListing(*a, 1, a->Symbols.SymbolCount - 1);
  a->Listing.File.Close();
  return dir.Read("PROG.LST");
}

TEST(SymbolListingTest, RowsDownTheLeftColumnFirst) {
  struct Case {
    const char* what;
    std::vector<Symbol> symbols;
    std::vector<std::string> lines;
  };
  const std::string gap(12, ' ');
  const Case cases[] = {
      {"no symbols", {}, {"\f", "SYMBOL TABLE:  Total Entries=    0", ""}},
      {"five symbols in three rows, a macro name on the right",
       {{"A", 1, 1}, {"B", 2, 2}, {"C", 3, 3}, {"D", 4, 4}, {"E", 0x10, -5}},
       {"\f", "SYMBOL TABLE:  Total Entries=    5", "",
        "A       " + gap + "0001    " + "D       " + gap + "0004",
        "B       " + gap + "0002    " + "E       " + gap + "MACRO",
        "C       " + gap + "0003    "}},
      {"a macro name on the left widens its row by 6 columns",
       {{"LOOP", 0x1234, -1}, {"START", 0xFFFF, 9}},
       {"\f", "SYMBOL TABLE:  Total Entries=    2", "",
        "LOOP    " + gap + "MACRO         " + "START   " + gap + "FFFF"}},
      {"a line word of 0 counts as a macro name", {{"ZERO", 7, 0}},
       {"\f", "SYMBOL TABLE:  Total Entries=    1", "", "ZERO    " + gap + "MACRO         "}},
  };
  for (const Case& c : cases) EXPECT_EQ(SymbolListingOf(c.symbols), CrLf(c.lines)) << c.what;
}

TEST(SymbolListingTest, FiftyFifthRowFillsThePage) {
  std::vector<Symbol> symbols;
  for (int i = 0; i < 112; ++i) {  // 56 rows
    char name[8];
    std::snprintf(name, sizeof name, "S%03d", i);
    symbols.push_back({name, static_cast<uint16_t>(i), i + 1});
  }
  const std::string listing = SymbolListingOf(symbols);
  const std::string gap(12, ' ');
  const std::string row55 = "S054    " + gap + "0036    S110    " + gap + "006E\r\n";
  const std::string header = "\f\r\nMZQ4729 Absolute Assembler   Version 2.62C:PROG.ASC\r\n\r\n\r\n";
  const std::string row56 = "S055    " + gap + "0037    S111    " + gap + "006F\r\n";
  EXPECT_NE(listing.find(row55 + header + row56), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Version"), listing.rfind("Version"));  // one page header only
}

// Pass 2 finds symbols through an index beside the sorted table: its answer must
// be the binary search's for every name, for names not in the table, for a name
// longer than 8 characters, for a table that is not in order, and after the
// table has changed.
TEST(SortedSymbolSearchTest, AnswersAsTheBinarySearch) {
  AssemblerEnvironment environment;
  for (int count = 0; count <= 40; ++count) {
    for (const bool sorted : {true, false}) {
      std::unique_ptr<Assembly> a = NewAssembly(environment);
      SymbolTableState& symbols = a->Symbols;
      std::vector<std::string> names;
      for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%02d", (i * 7) % 41);  // out of order
        names.push_back(name);
        SymbolEntry& entry = symbols.SymbolTable[symbols.SymbolCount++];
        for (size_t k = 0; k < names.back().size(); ++k) entry.Name[k] = names.back()[k];
      }
      if (sorted && count > 1) SortSymbols(*a, 1, symbols.SymbolCount - 1);
      std::vector<std::string> keys = names;
      for (const char* other : {"N", "N999", "N00X", "A", "ZZZ", "N01234567", "", "n00"}) keys.push_back(other);
      auto binary = [&](const std::string& text) -> uint16_t {
        if (symbols.SymbolCount <= 1) return 0;
        return SortedSearch(SearchKind::Symbol, text, 1, symbols.SymbolCount, [&](uint16_t slot) {
          const SymbolEntry& entry = symbols.SymbolTable[slot];
          return std::string_view(entry.Name.data(), entry.Name.size());
        });
      };
      auto indexed = [&](const std::string& text) {
        a->Line().Assign(text);
        return SortedSymbolSearch(*a, 1, static_cast<int>(text.size()) + 1);
      };
      for (const std::string& key : keys)
        EXPECT_EQ(indexed(key), binary(key)) << count << " symbols, sorted " << sorted << ", key " << key;
      // A name added afterwards is found as the search over the grown table finds it.
      AddSymbol(*a, 1, 4);  // the line still holds the last key's text: "n00"
      a->Line().Assign("n00");
      EXPECT_EQ(indexed("n00"), binary("n00")) << count << " symbols, sorted " << sorted;
    }
  }
}

}  // namespace
}  // namespace zq

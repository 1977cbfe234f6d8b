// Names from a listing's symbol table and from map files; typed addresses.
#include "disassembler/symbol_file.h"

#include <gtest/gtest.h>

#include "disassembler/address_text.h"

namespace zqdis {
namespace {

TEST(SymbolFile, ListingAndMapFile) {
  const char listing[] =
      "   1 A 8000 01         START     NOP\r\n"
      "\fMZQ4729 Absolute Assembler   Version 2.62C:P.ASC\r\n\r\n\r\n"
      "SYMBOL TABLE:  Total Entries=    3\r\n\r\n"
      "FWD                 FFFF    MAC                 MACRO\r\n"
      "START               8000\r\n\r\n"
      "Total errors: 0\r\n";
  SymbolTable table;
  std::string error;
  ASSERT_TRUE(ParseSymbols(listing, table, error)) << error;
  // The heading announces three entries, but MAC is a macro, so two remain. START also appears in
  // the code row before the heading and is not counted from there.
  ASSERT_EQ(table.symbols.size(), 2u);
  EXPECT_EQ(table.ForName("FWD")->value, 0xFFFF);
  EXPECT_EQ(table.ForValue(0x8000)->name, "START");
  EXPECT_EQ(table.ForName("MAC"), nullptr);

  SymbolTable map;
  // The blank line holds just a carriage return, which yields no words and is skipped. The second
  // name covers a leading underscore, a dot and a digit.
  ASSERT_TRUE(ParseSymbols("LOOP $B603\r\n\r\n_x.1 $0040\n", map, error)) << error;
  EXPECT_EQ(map.ForName("_x.1")->value, 0x0040);
  // Each text breaks one rule: no dollar sign, five digits, a digit in front, a name of nine
  // characters, a third word.
  for (const char* bad : {"LOOP B603\n", "LOOP $B6035\n", "9LOOP $0001\n", "LONGNAME9 $0001\n", "A $1 extra\n"}) {
    SymbolTable t;
    EXPECT_FALSE(ParseSymbols(bad, t, error)) << bad;
    EXPECT_EQ(error, "line 1: not NAME $HHHH");
  }
}

TEST(SymbolFile, TypedAddresses) {
  SymbolTable names;
  names.symbols = {{"LOOP", 0xB603}, {"ZERO", 0}};
  struct Case {
    const char* text;
    bool ok;
    uint16_t value;
    const char* error;
  };
  // 46592 is $B600 in decimal. With LOOP at $B603, adding 3 gives $B606 and subtracting 3 gives
  // $B600. ZERO stands at 0, so one less leaves the address range.
  const Case cases[] = {
      {"$B600", true, 0xB600, ""},       {"0xb600", true, 0xB600, ""},
      {"46592", true, 46592, ""},        {"LOOP", true, 0xB603, ""},
      {"LOOP+3", true, 0xB606, ""},      {"LOOP-$3", true, 0xB600, ""},
      {"$10000", false, 0, "not an address: $10000"},
      {"12x", false, 0, "not an address: 12x"},
      {"NOPE", false, 0, "unknown name: NOPE"},
      {"ZERO-1", false, 0, "beyond $0000-$FFFF: ZERO-1"},
      {"LOOP+", false, 0, "not an offset: "},
      {"", false, 0, "an address is missing"},
  };
  for (const Case& c : cases) {
    uint16_t value = 0;
    std::string error;
    EXPECT_EQ(ParseAddress(c.text, &names, value, error), c.ok) << c.text;
    // The value counts only after success and the message only after failure.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
    else EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zqdis

/*
 * Checks the loader and the lookups of the mnemonic tables from outside. Small tables written as
 * text go through LoadMnemonicTablesFromText, so a case can pin down one reading rule or one fault
 * message; the tables of the source tree are loaded to check their sorting and classes. Lookups
 * run twice where the hash index matters, once through it and once by binary search, and both must
 * give the same slot. The last two tests build temporary folders to follow how files are found and
 * which place wins. Each test fills its own MnemonicTables, so their order does not matter.
 */
#include "assembler/mnemonic_tables.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace zq {
namespace {

// The closing slash is needed: LoadMnemonicTables joins the directory and the file name without
// putting anything between them.
const std::string kShippedTables = std::string(ZQ_SOURCE_DIR) + "/tables/";

// Six rows, row 1 fully available; enough for records of classes 5 to 10.
constexpr std::string_view kOffsets =
    "0 $10 $30 $20 $1820 2 2 3 2 3\r\n"
    "0 $10 $30 $20 $1820 3 2 3 2 3\r\n"
    "255 255 $10 0 $1800 0 0 3 2 3\r\n"
    "255 0 $20 $10 $1810 0 2 3 2 3\r\n"
    "0 $10 $30 $20 $CD20 3 2 3 2 3\r\n"
    "255 0 $20 $10 $CD10 0 2 3 2 3\r\n";

// Gives the five characters as an owned string, blanks included, so an expected name must be
// written padded: "ABA  ", not "ABA".
std::string Name(const MnemonicEntry& entry) { return std::string(SlotNameOf(entry)); }

// FindOperation relies on the order of the file, since the loader does not sort. This test
// therefore guards edits to the shipped tables: a record put in the wrong place could no longer be
// found.
TEST(MnemonicTables, ShippedTablesHoldEveryNameInOrder) {
  MnemonicTables tables;
  const TableLoadResult result = LoadMnemonicTables(tables, kShippedTables);
  ASSERT_TRUE(result.Ok) << result.Message;
  // Slot 0 doubles as the answer for an unknown operation, so its record has to be the one without
  // operation.
  EXPECT_EQ(tables.MnemonicTable[0].Class, kClassNoOperation);
  EXPECT_EQ(tables.OffsetRowCount, kOffsetRows);
  EXPECT_EQ(Name(tables.MnemonicTable[tables.MnemonicCount]), "~~~~~");
  // Starts with the pair 1 and 2 because slot 0 lies outside the searched range. The strict
  // comparison rules out duplicate names too.
  for (int slot = 2; slot < tables.MnemonicCount; ++slot)
    EXPECT_LT(Name(tables.MnemonicTable[slot - 1]), Name(tables.MnemonicTable[slot])) << slot;
  // Looking each name up again also shows that it is in upper case: the key is raised before the
  // search, the table name is not.
  for (int slot = 1; slot < tables.MnemonicCount; ++slot)
    EXPECT_EQ(FindOperation(tables, Name(tables.MnemonicTable[slot])), slot);
}

TEST(MnemonicTables, ShippedDirectiveNamesHaveTheirClasses) {
  struct Case { const char* name; StatementClass cls; };
  // Both spellings of INCLUDE are cut to the key "INCLU", so they also cover a name longer than a
  // slot and small letters.
  constexpr Case kCases[] = {
      {"FILL", 101}, {"END", 102},  {"ENDM", 103}, {"EQU", 104},  {"FCB", 105},
      {"DB", 105},   {"FCC", 106},  {"FDB", 107},  {"DW", 107},   {"MACRO", 108},
      {"MACR", 108}, {"NAM", 109},  {"OPT", 110},  {"ORG", 111},  {"PAGE", 112},
      {"RMB", 113},  {"DS", 113},   {"SET", 114},  {"SPC", 115},  {"ENDC", 116},
      {"ENDIF", 116}, {"IFC", 117}, {"IFNC", 118}, {"IFEQ", 119}, {"IFNE", 120},
      {"IFGT", 122}, {"IFLT", 123}, {"INCLUDE", 124}, {"include", 124}};
  MnemonicTables tables;
  ASSERT_TRUE(LoadMnemonicTables(tables, kShippedTables).Ok);
  for (const Case& c : kCases) {
    const uint16_t slot = FindOperation(tables, c.name);
    // Stops at a name that is not found; slot 0 would otherwise be read below and report a
    // misleading class.
    ASSERT_NE(slot, 0) << c.name;
    EXPECT_EQ(tables.MnemonicTable[slot].Class, c.cls) << c.name;
  }
}

TEST(MnemonicTables, RecordsAreReadAsWritten) {
  // Class as its low 8 bits, signed and hexadecimal integers of either case, a tab
  // before an integer, any separator character, a line feed alone, a last line
  // without its end, a name cut to 5 characters.
  constexpr std::string_view kCodes =
      "199 0 -----\r\n"
      "257\t-1 ABA\n"
      "5 $8e\tLDAAXYZ\r\n"
      "+6 $FFFF  LDD";
  MnemonicTables tables;
  const TableLoadResult result = LoadMnemonicTablesFromText(tables, kCodes, kOffsets);
  // Success here also depends on CheckRows. The LDD record has class 6, so row 2 applies: $FFFF +
  // 0 stays above $FF and needs length 3, while $FFFF + $10 wraps in 16 bits to $000F and needs
  // only 2. Row 2 gives just these lengths.
  ASSERT_TRUE(result.Ok) << result.Message;
  ASSERT_EQ(tables.MnemonicCount, 4);
  EXPECT_EQ(Name(tables.MnemonicTable[1]), "ABA  ");
  // 257 keeps its low 8 bits, 257 - 256 = 1, and only then is the class checked; -1 wraps to $FFFF
  // in the opcode.
  EXPECT_EQ(tables.MnemonicTable[1].Class, 1);
  EXPECT_EQ(tables.MnemonicTable[1].Opcode, 0xFFFF);
  EXPECT_EQ(Name(tables.MnemonicTable[2]), "LDAAX");
  EXPECT_EQ(tables.MnemonicTable[2].Opcode, 0x8E);
  // Just one character after the opcode is skipped, so the second blank belongs to the name and
  // one blank is left for padding.
  EXPECT_EQ(Name(tables.MnemonicTable[3]), " LDD ");
  EXPECT_EQ(tables.MnemonicTable[3].Class, 6);
  EXPECT_EQ(Name(tables.MnemonicTable[4]), "~~~~~");
  EXPECT_EQ(tables.OffsetRowCount, 6);
  // A line lists five offsets and then five lengths, in mode order: IndexedY is the fifth field,
  // and the Length of Immediate below is the sixth.
  EXPECT_EQ(OffsetCell(tables, AddressingMode::IndexedY, 5).OpcodeOffset, 0xCD20);
  EXPECT_EQ(OffsetCell(tables, AddressingMode::Immediate, 2).Length, 3);
}

TEST(MnemonicTables, SearchFindsNamesAsTheTableHoldsThem) {
  constexpr std::string_view kCodes =
      "199 0 ABC\r\n"
      "1 5  LEAD\r\n"  // a second blank: the name begins with it
      "1 1 AB\r\n"
      "1 2 ABA\r\n"
      "1 3 ABCDE\r\n"
      "1 4 lower\r\n";
  MnemonicTables tables;
  // An empty offsets text is accepted because classes 1 and 199 use no offset row.
  ASSERT_TRUE(LoadMnemonicTablesFromText(tables, kCodes, "").Ok);
  struct Case { const char* text; uint16_t slot; };
  // The six records fill slots 0 to 5 and the end mark takes slot 6. For "ABCD" the search
  // compares slot 3 (greater), slot 4 "ABCDE" (less, as a blank sorts before E) and slot 3 again,
  // then stops with 0.
  constexpr Case kCases[] = {
      {"ABC", 0},        // the first record is never found
      {"AB", 2},         {"ab", 2},  {"aBa", 3},
      {"ABCDEFGH", 4},   // only the first five characters count
      {"ABCDEFGHIJ", 4}, {"ABCD", 0},
      {"lower", 0},      {"LOWER", 0},  // a lower-case table name is never found
      {"LEAD", 0},       {" LEAD", 1},
      {"~~~~~", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(FindOperation(tables, c.text), c.slot) << c.text;
}

TEST(MnemonicTables, IndexGivesTheSlotOfTheBinarySearch) {
  // Out of order and with a name twice: the search misses some names, and the
  // index must miss the same ones.
  constexpr std::string_view kCodes =
      "1 1 NOP\r\n1 2 ZZZ\r\n1 3 ABA\r\n1 4 NOP\r\n1 5 MUL\r\n1 6 ABA\r\n1 7 CLR\r\n";
  // In the first table NOP stands in slot 3 but the search visits 4, 5 and 6 and gives up. The
  // second has a single record, where the search compares the end mark itself.
  for (std::string_view codes : {kCodes, std::string_view("1 1 ONE\r\n")}) {
    MnemonicTables indexed;
    ASSERT_TRUE(LoadMnemonicTablesFromText(indexed, codes, "").Ok);
    MnemonicTables searched = indexed;
    // Clearing the flag sends FindOperation to the binary search over the same records, which
    // makes the copy the reference for the index.
    searched.OperationIndexBuilt = false;
    for (const char* text : {"NOP", "nop", "ZZZ", "zzz", "ABA", "aba", "MUL", "mUl", "CLR", "CLRXY", "ONE", "~~~~~", "", "X"})
      EXPECT_EQ(FindOperation(indexed, text), FindOperation(searched, text)) << text;
  }
  MnemonicTables shipped;
  ASSERT_TRUE(LoadMnemonicTables(shipped, kShippedTables).Ok);
  MnemonicTables searched = shipped;
  searched.OperationIndexBuilt = false;
  for (int slot = 0; slot <= shipped.MnemonicCount; ++slot) {
    std::string name = Name(shipped.MnemonicTable[slot]);
    // The added X is cut off for a name that fills five characters but changes a shorter one; the
    // three-character piece tests padding.
    for (std::string text : {name, name + "X", name.substr(0, 3)}) {
      // The cast keeps the argument in the range that tolower accepts where char is signed.
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(FindOperation(shipped, text), FindOperation(searched, text)) << text;
    }
  }
  // Every byte in every place of the key: the index raises small letters, and
  // nothing else, as the search's key does (the names with Z hold the last letter).
  MnemonicTables lettered;
  // The names hold @, [, ` and {, the neighbours of the two letter ranges. If ` were raised like a
  // letter it would become @, and "az`" would wrongly find "AZ@".
  ASSERT_TRUE(LoadMnemonicTablesFromText(lettered, "1 1 AAA\r\n1 2 ABZ\r\n1 3 AZ@\r\n1 4 Z[`{\r\n1 5 ZZZZZ\r\n1 6 ~~~~~\r\n", "").Ok);
  MnemonicTables letteredSearched = lettered;
  letteredSearched.OperationIndexBuilt = false;
  struct Table {
    const MnemonicTables& indexed;
    const MnemonicTables& searched;
    std::vector<std::string> names;
  };
  const Table tables[] = {{shipped, searched, {"LDAA", "ldaa", "nop", "BRSET"}},
                          {lettered, letteredSearched, {"abz", "az@", "z[`{"}}};
  for (const Table& table : tables) {
    for (const std::string& name : table.names) {
      // Without this, two lookups that both return 0 would agree and prove nothing.
      EXPECT_NE(FindOperation(table.indexed, name), 0) << name;
      for (size_t place = 0; place < name.size(); ++place) {
        // Bytes above 127 matter as well: $E1 has the low seven bits of "a", yet its set top bit
        // must keep it from being raised.
        for (int byte = 1; byte < 256; ++byte) {
          std::string text = name;
          text[place] = static_cast<char>(byte);
          EXPECT_EQ(FindOperation(table.indexed, text), FindOperation(table.searched, text)) << name << " byte " << byte;
        }
      }
    }
  }
}

TEST(MnemonicTables, SearchNeverReturnsTheEndMark) {
  MnemonicTables tables;
  // With one record both bounds are 1, so slot 1 with the end mark is compared and matches;
  // SearchOperation turns that into 0 because 1 is not below the count.
  ASSERT_TRUE(LoadMnemonicTablesFromText(tables, "199 0 NONE\r\n", "").Ok);
  EXPECT_EQ(FindOperation(tables, "~~~~~"), 0);
  EXPECT_EQ(FindOperation(tables, "NONE"), 0);
}

TEST(MnemonicTables, SymbolSearchKeepsCaseAndEightCharacters) {
  // Slot 4 is only the upper bound and is not compared; slot 0 is kept out because 0 means not
  // found.
  const std::array<std::string_view, 5> kNames = {"", "ALPHA   ", "BETA1234", "alpha   ", ""};
  auto nameOf = [&](uint16_t k) { return kNames[k]; };
  EXPECT_EQ(SortedSearch(SearchKind::Symbol, "BETA12345", 1, 4, nameOf), 2);
  EXPECT_EQ(SortedSearch(SearchKind::Symbol, "alpha", 1, 4, nameOf), 3);
  EXPECT_EQ(SortedSearch(SearchKind::Symbol, "Alpha", 1, 4, nameOf), 0);
  // Padding makes the key "BETA    ", which differs from "BETA1234" at the fifth character: a
  // prefix is no match.
  EXPECT_EQ(SortedSearch(SearchKind::Symbol, "BETA", 1, 4, nameOf), 0);
}

TEST(MnemonicTables, MalformedTablesAreRejected) {
  std::string tooMany = "199 0 -----\r\n";
  // Adds 179 records to the first, so the 180th meets a full table; one slot stays reserved for
  // the end mark.
  for (int k = 1; k < 180; ++k) tooMany += "1 1 N" + std::to_string(1000 + k) + "\r\n";
  std::string twelveRows;
  for (int k = 0; k < 12; ++k) twelveRows += "0 0 0 0 0 1 1 1 1 1\r\n";
  struct Case { std::string codes; std::string offsets; const char* message; };
  // The length cases follow from opcode bytes plus operand bytes. ADD has one operand byte: $80 +
  // 0 needs 1 + 1 = 2, so length 1 fails, and $80 + $1800 = $1880 has a prefix and needs 3, so 2
  // fails. 65535 exceeds the limit of 8.
  const Case kCases[] = {
      {"", "", "CODES.ASC line 1: no records"},
      {tooMany, "", "CODES.ASC line 180: more than 179 records"},
      {"199 0 X\r\n1x 3 ABC\r\n", "", "CODES.ASC line 2: the class is not an integer"},
      {"199 0 X\r\nA 3 ABC\r\n", "", "CODES.ASC line 2: the class is not an integer"},
      {"199 0 X\r\n1 $ ABC\r\n", "", "CODES.ASC line 2: the opcode is not an integer"},
      {"199 0 X\r\n1 $1G ABC\r\n", "", "CODES.ASC line 2: the opcode is not an integer"},
      {"199 0 X\r\n1\r\n", "", "CODES.ASC line 2: the opcode is not an integer"},
      {"199 0 X\r\n\r\n", "", "CODES.ASC line 2: the class is not an integer"},
      {"199 0 X\r\n16 0 ABC\r\n", "", "CODES.ASC line 2: class 16 is not one the assembler knows"},
      {"199 0 X\r\n121 0 ABC\r\n", "", "CODES.ASC line 2: class 121 is not one the assembler knows"},
      {"0 0 X\r\n", "", "CODES.ASC line 1: class 0 is not one the assembler knows"},
      {"200 0 X\r\n", "", "CODES.ASC line 1: class 200 is not one the assembler knows"},
      {"199 0 X\r\n11 $188C CPY\r\n", std::string(kOffsets),
       "CODES.ASC line 2: class 11 needs line 7 of OFFSETS.ASC, which has 6"},
      {"199 0 X\r\n", twelveRows, "OFFSETS.ASC line 12: more than 11 lines"},
      {"199 0 X\r\n", "0 0 0 0 0 1 1 1 1\r\n", "OFFSETS.ASC line 1: field 10 of 10 is not an integer"},
      {"199 0 X\r\n", "0 0 0 0 0 1 1 1 1 x\r\n", "OFFSETS.ASC line 1: field 10 of 10 is not an integer"},
      {"199 0 X\r\n5 $80 ADD\r\n", "0 0 0 255 0 2 2 2 2 2\r\n",
       "OFFSETS.ASC line 1: the IndexedX form (field 4) is missing"},
      {"199 0 X\r\n5 $80 ADD\r\n", "0 0 0 0 0 1 2 2 2 2\r\n",
       "OFFSETS.ASC line 1: length 1 of mode 1 does not fit the class 5 record of CODES.ASC line 2"},
      {"199 0 X\r\n5 $80 ADD\r\n", "0 0 0 0 $1800 2 2 2 2 2\r\n",
       "OFFSETS.ASC line 1: length 2 of mode 5 does not fit the class 5 record of CODES.ASC line 2"},
      {"199 0 X\r\n5 $80 ADD\r\n", "0 0 0 0 0 2 2 2 2 65535\r\n",
       "OFFSETS.ASC line 1: length 65535 of mode 5 does not fit the class 5 record of CODES.ASC line 2"},
  };
  for (const Case& c : kCases) {
    MnemonicTables tables;
    const TableLoadResult result = LoadMnemonicTablesFromText(tables, c.codes, c.offsets);
    EXPECT_FALSE(result.Ok) << c.message;
    EXPECT_EQ(result.Message, std::string("Bad mnemonic table ") + c.message);
    // Holds even when the fault comes late: the case with too many records has stored 179 of them
    // before it fails.
    EXPECT_EQ(tables.MnemonicCount, 0);
  }
}

TEST(MnemonicTables, MissingFilesAreReportedAsSpecified) {
  char folder[] = "/tmp/zq_tables_XXXXXX";
  // mkdtemp replaces the six X in place, which is why folder is a writable array and not a pointer
  // to a literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string directory = std::string(folder) + "/";
  MnemonicTables tables;
  TableLoadResult result = LoadMnemonicTables(tables, directory);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Message, "Can't find mnemonic tables");
  std::ofstream(directory + "codes.asc") << "199 0 X\r\n";  // found without regard to case
  result = LoadMnemonicTables(tables, directory);
  EXPECT_EQ(result.Message, "Can't find mnemonic tables");
  // Creates an empty file, which counts as present; the only record has class 199 and needs no
  // offset row.
  std::ofstream(directory + "OFFSETS.ASC") << "";
  result = LoadMnemonicTables(tables, directory);
  EXPECT_TRUE(result.Ok) << result.Message;
  EXPECT_EQ(tables.MnemonicCount, 1);
  // rmdir removes only an empty folder, so both files go first.
  unlink((directory + "codes.asc").c_str());
  unlink((directory + "OFFSETS.ASC").c_str());
  rmdir(folder);
}

TEST(MnemonicTables, FoundInTheFirstPlaceThatHoldsBoth) {
  char folder[] = "/tmp/zq_places_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string bin = std::string(folder) + "/bin/";
  const std::string share = std::string(folder) + "/share/";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(share.c_str(), 0700), 0);
  MnemonicTables tables;
  TableLoadResult result = FindMnemonicTables(tables, {bin, share});
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Message, "Can't find mnemonic tables in " + bin + " or " + share);
  // A pair broken in the first place is passed over for a whole one further on.
  std::ofstream(bin + "CODES.ASC") << "199 0 BIN\r\n";
  // Two records here against one in bin let MnemonicCount tell which place was loaded.
  std::ofstream(share + "CODES.ASC") << "199 0 SHARE\r\n1 1 TWO\r\n";
  std::ofstream(share + "OFFSETS.ASC") << "";
  result = FindMnemonicTables(tables, {bin, share});
  EXPECT_TRUE(result.Ok) << result.Message;
  EXPECT_EQ(tables.MnemonicCount, 2);
  // A malformed table is reported where it is, not passed over.
  std::ofstream(bin + "OFFSETS.ASC") << "x\r\n";
  result = FindMnemonicTables(tables, {bin, share});
  EXPECT_FALSE(result.Ok);
  // rfind with position 0 tests only the start of the message, leaving the description of the
  // fault open.
  EXPECT_EQ(result.Message.rfind("Bad mnemonic table OFFSETS.ASC line 1", 0), 0u) << result.Message;
  // An empty later place is no place; an empty first one is the current folder.
  result = FindMnemonicTables(tables, {share, ""});
  EXPECT_TRUE(result.Ok) << result.Message;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zq

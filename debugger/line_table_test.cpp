/*
 * Checks how line table text is parsed and then looked up in both directions, from an address to
 * its source line and from a line to its addresses. Several tests read one shared sample table
 * through ReadGood and compare the lookups with values that follow from its records; others use
 * tiny tables that isolate a single rule, such as overlapping code. The last three tests cover
 * refusal, where reading must return false with an exact error text. The tests share only constant
 * text, so they can run in any order.
 */
#include "debugger/line_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zqdbg {
namespace {

// A main file including REGS.INC at its line 2; a macro defined at lines 4-6
// of the main file and called at line 12; an ORG gap between lines 9 and 12.
constexpr std::string_view kTable =
    "zqtran-debug 1\n"
    "folder /home/user/my%25project\n"
    "file 0 - 0 PROG.ASC\n"
    "file 1 0 2 inc/REGS.INC\n"
    "symbol PORTA equ $1000 1 3\n"
    "symbol TWICE macro $0000 0 4\n"
    "symbol START label $8000 0 8\n"
    "symbol LOOP label $8003 0 9\n"
    "symbol DEBUG command $0001 - 0\n"
    "symbol COUNT set $0002 0 10\n"
    "code $8000 3 0 8\n"
    "code $8003 2 0 9\n"
    "code $8010 1 0 12 0 5\n"
    "code $8011 1 0 12 0 5\n"
    "code $8012 3 1 7\n"
    "code $FFFE 2 0 20\n";

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function that returns void. A failed read
// is therefore reported with its error text, and the caller goes on with whatever the table holds.
LineTable ReadGood(std::string_view text) {
  LineTable table;
  std::string error;
  EXPECT_TRUE(ReadLineTable(text, table, error)) << error;
  return table;
}

TEST(LineTable, ReadsFilesSymbolsAndOrigins) {
  const LineTable table = ReadGood(kTable);
  EXPECT_EQ(table.Version, 1);
  EXPECT_EQ(table.Folder, "/home/user/my%project");
  // Must be an ASSERT: the next lines index Files[1], which would be out of range in a shorter
  // list.
  ASSERT_EQ(table.Files.size(), 2u);
  EXPECT_EQ(table.Files[1].Path, "inc/REGS.INC");
  EXPECT_EQ(table.Files[1].Parent, 0);
  EXPECT_EQ(table.Files[1].IncludeLine, 2);
  EXPECT_EQ(table.Files[0].Parent, kNoFile);

  // Rows with code false stop after the null check, so their remaining zeros are never compared. A
  // bodyFile of kNoFile marks a byte that came from no macro expansion.
  struct Case { uint16_t address; bool code; int file; int32_t line; int bodyFile; int32_t bodyLine; };
  constexpr Case kCases[] = {
      {0x7FFF, false, 0, 0, 0, 0}, {0x8000, true, 0, 8, kNoFile, 0}, {0x8002, true, 0, 8, kNoFile, 0},
      {0x8004, true, 0, 9, kNoFile, 0}, {0x8005, false, 0, 0, 0, 0}, {0x8011, true, 0, 12, 0, 5},
      {0x8014, true, 1, 7, kNoFile, 0}, {0xFFFF, true, 0, 20, kNoFile, 0},
  };
  // The addresses sit at the edges of the records. "code $8003 2" covers $8003 and $8004, so $8005
  // has no origin, while "code $FFFE 2" must reach $FFFF, the last address there is.
  for (const Case& c : kCases) {
    const ByteOrigin* origin = OriginOf(table, c.address);
    ASSERT_EQ(origin != nullptr, c.code) << c.address;
    if (!c.code) continue;
    EXPECT_EQ(origin->File, c.file) << c.address;
    EXPECT_EQ(origin->Line, c.line) << c.address;
    EXPECT_EQ(origin->BodyFile, c.bodyFile) << c.address;
    EXPECT_EQ(origin->BodyLine, c.bodyLine) << c.address;
  }
  EXPECT_EQ(StatementStart(table, 0x8002), 0x8000);
  EXPECT_EQ(StatementStart(table, 0x8011), 0x8011);
}

TEST(LineTable, SymbolsAndNames) {
  const LineTable table = ReadGood(kTable);
  ASSERT_NE(FindSymbol(table, "COUNT"), nullptr);
  EXPECT_EQ(FindSymbol(table, "COUNT")->Kind, SymbolKind::Set);
  EXPECT_EQ(FindSymbol(table, "DEBUG")->File, kNoFile);
  EXPECT_EQ(FindSymbol(table, "TWICE")->Kind, SymbolKind::Macro);
  // Symbol names are case-sensitive, unlike the file paths tested further down.
  EXPECT_EQ(FindSymbol(table, "count"), nullptr);
  EXPECT_EQ(LabelAt(table, 0x8003)->Name, "LOOP");
  EXPECT_EQ(LabelAt(table, 0x1000)->Name, "PORTA");  // an EQU where no label is
  EXPECT_EQ(LabelAt(table, 0x8001), nullptr);
  EXPECT_EQ(NameForAddress(table, 0x8000), "START");
  // The offset is decimal and counts from the nearest label below: $8012 - $8003 = $0F = 15.
  EXPECT_EQ(NameForAddress(table, 0x8012), "LOOP+15");
  // PORTA at $1000 lies below $7000 but is an equ, so it gives no name plus offset; the first
  // label is only at $8000.
  EXPECT_EQ(NameForAddress(table, 0x7000), "");
  EXPECT_EQ(SourceLineText(table, 0x8001), "PROG.ASC:8");
  EXPECT_EQ(SourceLineText(table, 0x8010), "PROG.ASC:12 (PROG.ASC:5)");
  EXPECT_EQ(SourceLineText(table, 0x9000), "");
}

TEST(LineTable, LinesToAddresses) {
  const LineTable table = ReadGood(kTable);
  struct Case { int file; int32_t line; int32_t landed; bool moved; std::vector<uint16_t> addresses; };
  const Case kCases[] = {
      {0, 8, 8, false, {0x8000}},
      {0, 1, 5, true, {0x8010, 0x8011}},   // the macro body's line, once per expansion
      {0, 10, 12, true, {0x8010, 0x8011}},  // the call line: each statement of the expansion
      {1, 1, 7, true, {0x8012}},
      {0, 21, 0, false, {}},  // nothing after the last line with code
      {5, 1, 0, false, {}},
  };
  for (const Case& c : kCases) {
    const LineAddresses found = AddressesOfLine(table, c.file, c.line);
    EXPECT_EQ(found.Addresses, c.addresses) << c.file << ":" << c.line;
    // With no addresses found, the landed line and the moved flag are left unchecked.
    if (c.addresses.empty()) continue;
    EXPECT_EQ(found.Line, c.landed) << c.file << ":" << c.line;
    EXPECT_EQ(found.Moved, c.moved) << c.file << ":" << c.line;
  }
  uint16_t address = 0;
  int32_t movedTo = 0;
  ASSERT_TRUE(FirstAddressOfLine(table, 0, 9, address, movedTo));
  EXPECT_EQ(address, 0x8003);
  // movedTo is filled in even when the line asked for has code itself.
  EXPECT_EQ(movedTo, 9);
  EXPECT_FALSE(FirstAddressOfLine(table, 1, 8, address, movedTo));
}

TEST(LineTable, LaterCodeAtAnAddressWins) {
  const LineTable table = ReadGood(
      "zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0100 4 0 3\ncode $0100 2 0 9\n");
  // The second record takes $0100 and $0101 from the first, which keeps $0102 and $0103.
  EXPECT_EQ(OriginOf(table, 0x0101)->Line, 9);
  EXPECT_EQ(OriginOf(table, 0x0102)->Line, 3);
  EXPECT_EQ(StatementStart(table, 0x0103), 0x0102);
  // Line 3 lost its first byte: a breakpoint there would never be reached.
  EXPECT_EQ(AddressesOfLine(table, 0, 1).Line, 9);
}

TEST(LineTable, FindsFilesByTheEditorsPaths) {
  const LineTable table = ReadGood(kTable);
  struct Case { const char* path; int file; };
  // Matching ignores case and compares whole path components from the end. XPROG.ASC therefore
  // does not match PROG.ASC, and REGS.INC alone lacks the inc/ part that the table's path has.
  constexpr Case kCases[] = {
      {"PROG.ASC", 0}, {"/home/user/my%project/PROG.ASC", 0}, {"/home/user/x/prog.asc", 0},
      {"/w/inc/regs.inc", 1}, {"/w/XPROG.ASC", kNoFile}, {"REGS.INC", kNoFile}, {"", kNoFile},
  };
  for (const Case& c : kCases) EXPECT_EQ(FindFile(table, c.path), c.file) << c.path;
}

TEST(LineTable, TakesCarriageReturnsBlankLinesAndLaterRecordKinds) {
  const LineTable table =
      ReadGood("zqtran-debug 1\r\nfile 0 - 0 My Folder/A B.ASC\r\n\r\nscope 1 2 3\r\ncode $0000 1 0 1\r\n");
  // The path is the rest of its line, so it may hold spaces, while the carriage return at the end
  // must not become part of it.
  EXPECT_EQ(table.Files[0].Path, "My Folder/A B.ASC");
  EXPECT_EQ(OriginOf(table, 0)->Line, 1);
}

TEST(LineTable, BadTablesAreRefusedWithTheirLine) {
  struct Case { const char* text; const char* error; };
  // The number before the colon is the line of the text where reading stopped, counted from 1.
  // Code may end exactly at $FFFF, so $FFFF with a count of 2 is one byte too long.
  constexpr Case kCases[] = {
      {"", "1: not a zqtran line table (no \"zqtran-debug 1\" line)"},
      {"S1130000\n", "1: not a zqtran line table (no \"zqtran-debug 1\" line)"},
      {"zqtran-debug 2\n", "1: version 2 is newer than this reader's 1"},
      {"zqtran-debug x\n", "1: bad version x"},
      {"zqtran-debug 1\nfile 1 - 0 A.ASC\n", "2: file index 1 where 0 comes next"},
      {"zqtran-debug 1\nfile 0 - 0\n", "2: a file record is: file INDEX PARENT LINE PATH"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nfile 1 - 0 B.INC\n", "3: only the main file has no parent"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nfile 1 1 4 B.INC\n", "3: bad parent file 1"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nfile 1 0 0 B.INC\n", "3: bad include line 0"},
      {"zqtran-debug 1\nfile 0 - 0 A%4\n", "2: bad path"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 1 1 1\n", "3: bad file 1"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $FFFF 2 0 1\n", "3: bad byte count 2 (the range must end by $FFFF)"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 0 0 1\n", "3: bad byte count 0 (the range must end by $FFFF)"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode 0000 1 0 1\n", "3: bad address 0000"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $10000 1 0 1\n", "3: bad address $10000"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 1 0 0\n", "3: bad line 0"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 1 0 -1\n", "3: bad line -1"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 1 0 1 0\n",
       "3: a code record is: code $ADDRESS COUNT FILE LINE [BODYFILE BODYLINE]"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\ncode $0000 1 0 1 - 3\n", "3: bad body file -"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nsymbol X thing $0000 0 1\n", "3: unknown symbol kind thing"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nsymbol X label 12 0 1\n", "3: bad value 12"},
      {"zqtran-debug 1\nfile 0 - 0 A.ASC\nsymbol X label $12\n", "3: a symbol record is: symbol NAME KIND $VALUE FILE LINE"},
      {"zqtran-debug 1\ncode $0000 1 - 1\n", "2: bad file -"},
  };
  for (const Case& c : kCases) {
    LineTable table;
    std::string error;
    EXPECT_FALSE(ReadLineTable(c.text, table, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // Many rows hold a valid file record before the bad line, so this proves that a failed read
    // leaves no half-filled table behind.
    EXPECT_TRUE(table.Files.empty());
    EXPECT_EQ(OriginOf(table, 0), nullptr);
  }
}

TEST(LineTable, EndlessCodeIsRefused) {
  std::string text = "zqtran-debug 1\nfile 0 - 0 A.ASC\n";
  for (int k = 0; k < 17; ++k) text += "code $0000 65536 0 1\n";
  LineTable table;
  std::string error;
  EXPECT_FALSE(ReadLineTable(text, table, error));
  EXPECT_EQ(error, "19: more code than 16 times the address space");
}

TEST(LineTable, AFileThatIsNoTable) {
  LineTable table;
  std::string error;
  EXPECT_FALSE(ReadLineTableFile("/nonexistent/PROG.DBG", table, error));
  EXPECT_EQ(error, "/nonexistent/PROG.DBG: cannot open the line table");
  EXPECT_FALSE(ReadLineTableFile("/dev/null", table, error));  // not a regular file
  EXPECT_EQ(error, "/dev/null: cannot open the line table");
}

}  // namespace
}  // namespace zqdbg

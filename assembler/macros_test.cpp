// Macros through whole runs of the assembler: the bytes the expansions put into
// the S-record file and the errors under their lines, for small sources.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembler/test_support.h"
#include "common/hex_text.h"

namespace zq {
namespace {

using namespace zq::testing_support;
using Errors = std::vector<std::pair<int, int>>;

std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) hex += HexText(c, 2);
  return hex;
}

struct MacroCase {
  const char* name;
  std::string source;  // an end directive follows
  std::string bytes;   // hexadecimal
  Errors errors;
};

const std::string kPair = "PAIR MACRO\n FCC /\\0\\1\\2/\n FCB NARG\n ENDM\n";

const MacroCase kMacroCases[] = {
    {"arguments from 0, one beyond the last gives nothing, NARG", kPair + " PAIR ABC,DEF\n",
     Hex("ABCDEF") + "02", {}},
    {"brackets keep blanks and commas, the outer ones are dropped", kPair + " PAIR [A B,C]\n",
     Hex("A B,C") + "01", {}},
    {"parentheses are kept", kPair + " PAIR (A,B),X\n", Hex("(A,B)X") + "02", {}},
    {"no operand: no argument", kPair + " PAIR\n", "00", {}},
    {"range of an argument", "M MACRO\n FCC /\\0{2,3}\\0{3}\\0{0,1}/\n ENDM\n M WXYZ\n", Hex("XYYZW"), {}},
    {"range by a symbol and by the place of a text in the operand",
     "TWO EQU 2\nM MACRO\n FCC /\\0{TWO,TWO+1}\\1{~XY~}/\n ENDM\n M WXYZ,ABCDEFG\n", Hex("XYBCDEFG"), {}},
    {"an argument chosen by a symbol", "ONE EQU 1\nM MACRO\n FCC /\\ONE/\n ENDM\n M A,B\n", Hex("B"), {}},
    // Two backslashes: the whole operand field, its comment and the final blank.
    {"the whole argument text", "M MACRO\n FCC /\\\\/\n FCC /\\\\{2,2}/\n ENDM\n M 1,2 hi\n",
     Hex("1,2 hi ") + Hex(","), {}},
    {"unique labels: one number per call, counted in the first call that uses one",
     "D MACRO\n\\.L FCB \\0\n ENDM\nR MACRO\n\\.L FDB \\.L-1,\\.L\n ENDM\n D 1\n R\n D 2\n",
     "01" "00000001" "02", {}},
    {"string variables keep their text across calls",
     "SET3 MACRO\n* \\$3=HELLO\n ENDM\nGET3 MACRO\n FCC /\\=$3/\n ENDM\n SET3\n GET3\n", Hex("HELLO"), {}},
    {"an assignment from the next escape, whose text also goes into the line",
     "M MACRO\n FCC /\\$1=\\0/\n FCC /\\=$1/\n ENDM\n M AB\n", Hex("=AB") + Hex("AB"), {}},
    {"a variable holds 20 characters", "M MACRO\n* \\$20=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n FCC /\\=$20/\n ENDM\n M\n",
     Hex("ABCDEFGHIJKLMNOPQRST"), {}},
    {"variable numbers outside 1 to 20, '=' or '$' missing: error 323",
     "M MACRO\n* \\$21=X\n* \\$3 X\n FCC /\\=X\\=$0/\n ENDM\n M\n", Hex("X"),
     {{323, 0}, {323, 0}, {323, 0}, {323, 0}}},
    {"a '!' cuts the stored line, also inside a string", "M MACRO\n FCC /A!B/\n ENDM\n M\n", Hex("A "), {}},
    {"';' and ':' survive storage and expansion", "M MACRO\n FCC /;:/ a;b:c\n FCB 1\n ENDM\n M\n",
     Hex(";:") + "01", {}},
    {"runs of blanks are one", "M MACRO\n FCC /A    B/\n ENDM\n M\n", Hex("A B"), {}},
    {"nested calls: each body reads its own arguments",
     "IN MACRO\n FCB \\0\n ENDM\nOUT MACRO\n IN \\1\n FCB \\0\n IN \\0+1\n ENDM\n OUT 5,7\n", "070506", {}},
    // NARG and the whole argument text belong to the latest call, also after it.
    {"NARG after a nested call", "IN MACRO\n ENDM\nOUT MACRO\n FCB NARG\n IN 1,2,3\n FCB NARG\n ENDM\n OUT 1\n",
     "0103", {}},
    {"unique labels of the outer call stay its own around an inner call",
     "IN MACRO\n\\.L FCB 0\n ENDM\nOUT MACRO\n\\.L FCB 1\n IN\n FDB \\.L\n ENDM\n OUT\n", "010000" "00", {}},
    {"a body with conditionals, called with both outcomes",
     "M MACRO\n IFEQ \\0\n FCB 1\n ENDC\n FCB 2\n ENDM\n M 0\n M 1\n", "010202", {}},
    {"a macro defined inside a true block", " IFEQ 0\nM MACRO\n FCB 1\n ENDM\n ENDC\n M\n", "01", {}},
    {"recursion to 256 calls deep, the 257th refused", "M MACRO\n FCB 1\n M\n ENDM\n M\n",
     [] {
       std::string bytes;
       for (int i = 0; i < 256; ++i) bytes += "01";
       return bytes;
     }(),
     {{238, 11}}},
    {"an error inside an expansion is recorded once", "M MACRO\n FDB UNDEF\n ENDM\n M\n", "0000", {{235, 21}}},
    {"labels inside the body are defined by the call", "M MACRO\nHERE FCB 1\n ENDM\n M\n FDB HERE\n", "010000",
     {}},
    {"a macro directive produced by an expansion: error 260", "M MACRO\n \\0\n ENDM\n M MACRO\n", "", {{260, 11}}},
    // The inner directive is stored: the call then meets it as an expanded line.
    {"a macro directive inside a definition: error 261", "M MACRO\nN MACRO\n ENDM\n M\n", "",
     {{261, 11}, {260, 11}}},
    {"a macro directive without label: error 204", " MACRO\n FCB 1\n ENDM\n", "01", {{204, 1}, {260, 11}}},
    {"a call before the definition: errors 266 and 238", " M\nM MACRO\n FCB 1\n ENDM\n", "", {{266, 11}, {238, 11}}},
    {"a block still open at the macro-end: error 271, the level back to 0",
     "M MACRO\n IFEQ 0\n ENDM\n FCB 1\n", "01", {{271, 0}}},
    {"a name that is not a macro: errors 260 and 238", "X EQU 1\n X\n", "", {{260, 11}, {238, 11}}},
};

TEST(MacroTest, ExpansionsGiveTheStatedBytesAndErrors) {
  for (const MacroCase& c : kMacroCases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", c.source + " END\n");
    const RunResult result = Assemble(dir.File("PROG"));
    EXPECT_EQ(result.Status, c.errors.empty() ? kExitClean : kExitErrors) << c.name;
    EXPECT_EQ(DataBytes(dir.Read("PROG.REC")), c.bytes) << c.name;
    EXPECT_EQ(ListedErrors(dir.Read("PROG.LST")), c.errors) << c.name;
  }
}

TEST(MacroTest, EndInsideAnExpansionEndsItWithOneEndRecord) {
  ScratchDir dir;
  dir.Write("PROG.ASC", "M MACRO\n FCB 1\n END\n FCB 2\n FCB 3\n ENDM\n M\n FCB 4\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4", "S104000001FA", "S9030000FC"}));
}

TEST(MacroTest, DefinitionEndingInAnIncludeFileHoldsTheFileLinesOnce) {
  ScratchDir dir;
  dir.Write("BODY.ASC", " FCB 1\n ENDM\n");
  dir.Write("PROG.ASC", "M MACRO\n FCB 2\n INCLUDE " + dir.File("BODY.ASC") + "\n M\n END\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
  EXPECT_EQ(DataBytes(dir.Read("PROG.REC")), "0201");
}

TEST(MacroTest, MacroCallingItselfTwiceIsAbortedAfterAHundredRefusals) {
  ScratchDir dir;
  dir.Write("PROG.ASC", "M MACRO\n M\n M\n ENDM\n M\n END\n");
  const RunResult result = Assemble(dir.File("PROG;-L"));
  EXPECT_EQ(result.Status, kExitErrors);
  EXPECT_NE(result.Screen.find("Macro calls nested too deep - assembly aborting"), std::string::npos);
  EXPECT_NE(result.Screen.find("ERROR(S) DETECTED AFTER PASS 1"), std::string::npos);
  EXPECT_EQ(result.Screen.find("AFTER PASS 2"), std::string::npos);
}

TEST(MacroTest, FullStoreIsReportedOnceAndEarlierMacrosStillWork) {
  ScratchDir dir;
  std::string source = "A MACRO\n FCB 1\n ENDM\nBIG MACRO\n";
  // 60 lines of 120 characters: more than the 7000 bytes of the store.
  for (int i = 0; i < 60; ++i) source += " FCC /" + std::string(112, 'X') + "/\n";
  source += " ENDM\n A\n END\n";
  dir.Write("PROG.ASC", source);
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitErrors);
  // Once while the body is stored (pass 1), once for the frame of the call,
  // which finds no room either.
  EXPECT_EQ(ListedErrors(dir.Read("PROG.LST")), (Errors{{322, 0}, {322, 0}}));
  EXPECT_EQ(DataBytes(dir.Read("PROG.REC")), "01");
}

TEST(MacroTest, ExpandedLineIsCutAt133Characters) {
  ScratchDir dir;
  // The label made of the argument three times runs past 133 characters, so
  // the operation after it is cut off and nothing is assembled.
  const std::string argument(60, 'L');
  dir.Write("PROG.ASC", "M MACRO\n\\0\\0\\0 FCB 1\n FCC /\\0\\0\\0/\n ENDM\n M " + argument + "\n END\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
  // The string directive keeps 80 of the characters that fit the line.
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "4C";
  EXPECT_EQ(DataBytes(dir.Read("PROG.REC")), expected);
}

TEST(MacroTest, OptionTWritesNoRecordsAlsoForTheFillDirective) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " FILL 3,1\n FCB 2\n END\n");
  EXPECT_EQ(Assemble(dir.File("PROG;T")).Status, kExitClean);
  EXPECT_EQ(dir.Read("PROG.REC"), "");
}

TEST(MacroTest, ExpansionsBeyondTheLineLimitAbort) {
  ScratchDir dir;
  // Each call makes two more until N reaches 0: 2^20 expansions, never deep.
  dir.Write("PROG.ASC", "T MACRO\n IFNE \\0\n T \\0-1\n T \\0-1\n ENDC\n ENDM\n T 20\n END\n");
  std::string screenText;
  Console screen(&screenText, false);
  AssemblerEnvironment environment;
  environment.TableDirectory = kShippedTables;
  environment.Screen = &screen;
  environment.MacroLineLimit = 1000;
  EXPECT_EQ(RunAssembler(dir.File("PROG;-L"), environment), kExitErrors);
  screen.Flush();
  EXPECT_NE(screenText.find("Macro expansions too long - assembly aborting"), std::string::npos);
}

// Whole files written by hand: nested calls, a body with conditionals, unique
// labels and a string variable (MACROS); a conditional block that spans an
// include file and an end directive inside a false block (BLOCKS).
TEST(MacroFixtureTest, RecordsAndListingsAsWrittenByHand) {
  const std::string fixtures = std::string(ZQ_FIXTURE_DIR) + "macros/";
  struct Fixture {
    const char* name;
    std::vector<std::string> files;
    int status;
  };
  const Fixture kFixtures[] = {{"MACROS", {}, kExitClean}, {"BLOCKS", {"BLKPART.ASC"}, kExitErrors}};
  for (const Fixture& f : kFixtures) {
    ScratchDir dir;
    const std::string name = f.name;
    dir.Write(name + ".ASC", ReadFile(fixtures + name + ".ASC"));
    for (const std::string& file : f.files) dir.Write(file, ReadFile(fixtures + file));
    // In the scratch folder, so that the listing names the source as typed.
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const RunResult result = Assemble(name);
    std::filesystem::current_path(before);
    EXPECT_EQ(result.Status, f.status) << name;
    EXPECT_EQ(dir.Read(name + ".REC"), ReadFile(fixtures + name + ".REC")) << name;
    EXPECT_EQ(dir.Read(name + ".LST"), ReadFile(fixtures + name + ".LST")) << name;
  }
}

}  // namespace
}  // namespace zq

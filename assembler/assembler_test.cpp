// Whole runs of the assembler on small sources: the S-record file, the
// listing, the screen and the exit status, compared with texts written by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembler/error_texts.h"
#include "assembler/test_support.h"
#include "common/file_names.h"

namespace zq {
namespace {

using namespace zq::testing_support;
using Errors = std::vector<std::pair<int, int>>;

// Runs sources through the assembler from the command word to the finished output files. A test
// typically writes its sources into a new ScratchDir, hands Assemble a command word that names a
// file in it, and then checks the returned status and screen text and reads the output files back
// from the folder. Tests driven by a table make a new folder for each case, so a file left by one
// case cannot satisfy the check of another. The last test leaves the disk out: its TextReader
// supplies the sources, and it keeps the run record itself to look at errors and statements after
// the run.
struct RecordCase {
  const char* name;
  std::string source;
  // The complete file in order, one entry per line without its line end. The test compares the
  // whole text, so an extra, missing or reordered record fails as well as a wrong byte.
  std::vector<std::string> records;
};

// A record's count covers the address, the data and the checksum; the checksum is the complement
// of the low byte of the sum of all bytes before it. For S104011E1FBD, 04+01+1E+1F is 42 hex,
// whose complement is BD. A data record holds at most 30 bytes here (count 21 hex = 30+3), so byte
// 31 of the code at $100 opens a new record at 011E. Without an operand on END, the end record
// names the address of the first code, or 0000 when there is none.
const RecordCase kRecordCases[] = {
    {"header with a name", " NAM PROG\n END\n", {"S00B000050524F47202020203C", "S9030000FC"}},
    {"no code, no start", " END\n", {"S00B00002020202020202020F4", "S9030000FC"}},
    {"a name of 3 characters changes 6 header characters", " NAM ABC\n END\n",
     {"S00B000041424320202020208E", "S9030000FC"}},
    {"31 bytes in two records",
     " ORG $100\n FCB 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n END\n",
     {"S00B00002020202020202020F4", "S12101000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E0C",
      "S104011E1FBD", "S9030100FB"}},
    {"origin and reserve gaps, start address given",
     " ORG $10\n FCB 1,2\n ORG $20\n ORG $30\n FCB 3\n RMB 4\n FCB 5\n END $0400\n",
     {"S00B00002020202020202020F4", "S10500100102E7", "S104003003C8", "S104003505C1", "S9030400F8"}},
    {"a full record at the top of memory is followed by one at 0000",
     " ORG $FFE2\n FCB 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n END\n",
     {"S00B00002020202020202020F4",
      "S121FFE20102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E2C", "S10400001FDC", "S903FFE21B"}},
    {"fill bytes, a fill of 0 and a string", " ORG $200\n FILL 3,$AA\n FILL 0,1\n FCC /U/\n FCC //\n END\n",
     {"S00B00002020202020202020F4", "S1070200AAAAAA55A3", "S9030200FA"}},
};

// The name of the case is added to both checks because the loop goes on after a failure, and the
// line number alone would not tell which source failed.
TEST(RecordFileTest, WritesTheStatedRecords) {
  for (const RecordCase& c : kRecordCases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", c.source);
    const RunResult result = Assemble(dir.File("PROG"));
    EXPECT_EQ(result.Status, kExitClean) << c.name;
    EXPECT_EQ(dir.Read("PROG.REC"), CrLf(c.records)) << c.name;
  }
}

// The single data record pins both the size and the bytes of each form. LATER is $10 and would fit
// the direct form, yet the bytes are B60010: the size chosen in pass 1, when the value was
// unknown, must hold in pass 2, or every later address would move. The BRSET ends at 1011, so its
// branch back to START at 1000 is -17, EF; BRA to itself is -2, FE.
TEST(RecordFileTest, AddressingModesAndBranchesAsTheOperandSelects) {
  ScratchDir dir;
  dir.Write("PROG.ASC",
            " ORG $1000\n"
            "START LDAA $40\n"      // known, below 256: direct
            " LDAA $0100\n"         // extended
            " LDAA LATER\n"         // defined further down: extended in both passes
            " LDAA ,X\n"
            " LDAA 5,Y\n"
            " BRSET $20,#$80,START\n"
            " BRA *\n"
            "LATER EQU $10\n"
            " END\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4",
                                        "S11610009640B60100B60010A60018A605122080EF20FE5E",
                                        "S9031000EC"}));
}

// Runs with the fixture tables instead of the shipped ones. LBRA is three bytes long at 0010, so
// the distance from the next address, 0013, back to HERE is -3, which gives FD. ZAP <$1234 keeps
// only the low byte, 34, without an error, whereas LDAA <$1234 in the error table below yields
// 252.
TEST(RecordFileTest, FixtureTablesGiveTheFormsTheChipLacks) {
  ScratchDir dir;
  dir.Write("PROG.ASC",
            " ORG $10\n"
            "HERE LBRA HERE\n"  // class 4: to its own address, FD
            " ZAP $20\n"        // class 7: a plain operand is extended
            " ZAP <$1234\n"     // "<" is direct, not range-checked
            " END\n");
  EXPECT_EQ(Assemble(dir.File("PROG"), kFixtureTables).Status, kExitClean);
  EXPECT_EQ(dir.Read("PROG.REC"),
            CrLf({"S00B00002020202020202020F4", "S10B00101820FD80002070346B", "S9030010EC"}));
}

// One faulty source with the errors its listing must show, as pairs of error number and column.
// Columns count in the listing's layout, not in the source: the label starts at 1, the operation
// at 11 and the operand at 21. In " FDB 1+UNDEF" the operand 1 is at 21 and the plus sign at 22,
// so the undefined name is at 23.
struct ErrorCase {
  const char* source;  // the line under test, followed by an end directive
  Errors errors;
};

// Each error of these steps with the column its caret stands in.
const ErrorCase kErrorCases[] = {
    {" FDB $1G", {{200, 22}}},
    {"1ABC NOP", {{202, 1}}},
    {" EQU 5", {{204, 1}}},
    {" SET 5", {{204, 1}}},
    {" LDAA 5,Z", {{212, 22}}},
    {" FCB 'ABC", {{212, 24}}},
    {" STAA #5", {{213, 21}}},
    {" RMB LATER\nLATER EQU 1", {{214, 21}}},
    {" LDAA ,Z", {{223, 22}}},
    {"A NOP\nA NOP", {{234, 1}}},
    {" FDB 1+UNDEF", {{235, 23}}},
    {" FCB 1,", {{235, 23}}},
    {" FOO", {{260, 11}, {238, 11}}},
    {" OPT XYZ", {{238, 21}}},
    {" OPT NO", {{238, 21}}},
    {" BRA *+200", {{250, 21}}},
    {" FCB 256", {{251, 21}}},
    {" LDAA #$100", {{251, 22}}},
    {" LDAA <$1234", {{252, 22}}},
    {" FDB 1/0", {{255, 0}}},
    {" ENDM", {{260, 11}}},
    {"M1 MACRO\nM2 MACRO\n ENDM", {{261, 11}}},
    {" INCLUDE", {{305, 19}}},
};

// Compares the complete list in order, so an error that both passes recorded would fail as a
// duplicate. One line may still yield two different errors: FOO gives 260 and then 238, both at
// column 11.
TEST(ErrorTest, EachErrorIsListedOnceWithItsColumn) {
  for (const ErrorCase& c : kErrorCases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", std::string(c.source) + "\n END\n");
    const RunResult result = Assemble(dir.File("PROG"));
    EXPECT_EQ(result.Status, kExitErrors) << c.source;
    EXPECT_EQ(ListedErrors(dir.Read("PROG.LST")), c.errors) << c.source;
  }
}

TEST(ErrorTest, MissingEndIsReportedAfterPassOneAndPassTwoStillRuns) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " NOP\n");
  const RunResult result = Assemble(dir.File("PROG;-L"));
  EXPECT_EQ(result.Status, kExitErrors);
  EXPECT_NE(result.Screen.find("   1 ERROR(S) DETECTED AFTER PASS 1\n"), std::string::npos);
  EXPECT_NE(result.Screen.find("   1 ERROR(S) DETECTED AFTER PASS 2\n"), std::string::npos);
  // The header stands alone: the byte of the NOP is not in the file either.
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4"}));  // no end record
  EXPECT_NE(result.Screen.find("** ERROR 205 on Line     1\n\n"), std::string::npos);
}

TEST(ErrorTest, SummaryWithoutListingShowsBothPasses) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " FDB UNDEF\n NOP\n");
  const RunResult result = Assemble(dir.File("PROG;-L,-O"));
  EXPECT_FALSE(dir.Exists("PROG.LST"));
  EXPECT_FALSE(dir.Exists("PROG.REC"));
  const std::string expected = "\n** ERROR 205 on Line     2\n\n** ERROR 235 on Line     1\n";
  // An assertion rather than an expectation: on a shorter screen text the unsigned subtraction
  // below would wrap, and substr would throw instead of failing the check.
  ASSERT_GE(result.Screen.size(), expected.size());
  EXPECT_EQ(result.Screen.substr(result.Screen.size() - expected.size()), expected);
}

// The count is 101 because error 320 is added to the 100 errors that led to it. It carries the
// number of the line where the run stopped, 100, and none of the remaining 50 faulty lines may
// appear.
TEST(ErrorTest, TheHundredthErrorAbortsAndIsFollowedBy320) {
  ScratchDir dir;
  std::string source;
  for (int i = 0; i < 150; ++i) source += " FDB UNDEF\n";
  dir.Write("PROG.ASC", source + " END\n");
  const RunResult result = Assemble(dir.File("PROG;-L"));
  EXPECT_EQ(result.Status, kExitErrors);
  EXPECT_NE(result.Screen.find(" 101 ERROR(S) DETECTED AFTER PASS 2"), std::string::npos);
  EXPECT_NE(result.Screen.find("** ERROR 320 on Line   100\n"), std::string::npos);
  EXPECT_EQ(result.Screen.find("on Line   101"), std::string::npos);
}

// Both faulty lines hold the same error, so the final count shows how far the run went: 1 after
// pass 1 when the answer stops it at the first line, 2 after pass 2 when it goes on.
TEST(ErrorTest, QuestionOfOptionHAbortsOrGoesOn) {
  struct AnswerCase {
    // The replies fed to the run in place of the keyboard; an empty list means that input is
    // already at its end when the question comes.
    std::vector<std::string> answers;
    int status;
    // The count line expected on the screen. It is searched for anywhere in the text; its row is
    // not checked.
    const char* rowFive;
  };
  const AnswerCase cases[] = {
      {{"y"}, kExitErrors, "   1 ERROR(S) DETECTED AFTER PASS 1"},  // recorded although in pass 1
      {{"n"}, kExitErrors, "   2 ERROR(S) DETECTED AFTER PASS 2"},
      {{}, kExitErrors, "   2 ERROR(S) DETECTED AFTER PASS 2"},  // end of input counts as "N"
  };
  for (const AnswerCase& c : cases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", " FDB $1G\n FDB $1G\n END\n");
    const RunResult result = Assemble(dir.File("PROG;H,B"), kShippedTables, c.answers);
    EXPECT_EQ(result.Status, c.status);
    EXPECT_NE(result.Screen.find("Line 1: FDB $1G \nPass 1 ** ERROR 200 in C:" + dir.File("PROG.ASC") +
                                 " - abort assembly? (Y/N)"),
              std::string::npos)
        << result.Screen;
    EXPECT_NE(result.Screen.find(c.rowFive), std::string::npos) << result.Screen;
    EXPECT_EQ(result.Screen.find("Pass 2 **"), std::string::npos);  // asked once only
    // Option B asked for a boot file, but the aborted run has no finished code to build it from,
    // so the screen must say that none was made.
    if (c.answers == std::vector<std::string>{"y"}) {
      EXPECT_NE(result.Screen.find("Boot file not created"), std::string::npos);
    }
  }
}

// The listing lays fields out in fixed columns and shows at most five code bytes a row: the 12
// bytes of HELLO WORLD! take three rows, and 5+12 puts the next address at 0011 hex. A label of 11
// characters overruns its field of 10 and pushes the rest of its line right by one. The symbol
// table cuts that label to 8 characters, runs down its columns in alphabetical order and leaves
// out UNDEF, which never got a value.
TEST(ListingTest, WholeListingOfASmallProgram) {
  ScratchDir dir;
  dir.Write("PROG.ASC",
            "* a small program\n"
            "        NAM   PROG\n"
            "START   LDAA  #$12      load\n"
            "        NOP   no operand\n"
            "LONGLABEL12 STAA $40\n"
            "TEXT    FCC   /HELLO WORLD!/\n"
            "COUNT   EQU   5\n"
            "        RMB   2\n"
            "        FDB   UNDEF\n"
            "        END   START\n");
  // The undefined name makes the status kExitErrors, yet the listing is written to its end, and
  // FDB UNDEF still takes two zero bytes.
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitErrors);
  EXPECT_EQ(dir.Read("PROG.LST"),
            CrLf({"\f", "MZQ4729 Absolute Assembler   Version 2.62C:" + dir.File("PROG.ASC"), "", "",
                  "   1 A                 * a small program ",
                  "   2 A                           NAM       PROG                  ",
                  "   3 A 0000 8612       START     LDAA      #$12                  load ",
                  "   4 A 0002 01                   NOP                             no operand ",
                  "   5 A 0003 9740       LONGLABEL12STAA      $40                   ",
                  "   6 A 0005 48454C4C4F TEXT      FCC       /HELLO WORLD!/        ",
                  "            20574F524C",
                  "            4421      ",
                  "   7 A      0005       COUNT     EQU       5                     ",
                  "   8 P 0011 0002                 RMB       2                     ",
                  "   9 A 0013 0000                 FDB       UNDEF                 ",
                  "** ERROR 235" + std::string(31, ' ') + "^",
                  "  10 A                           END       START                 ",
                  "\f", "SYMBOL TABLE:  Total Entries=    4", "",
                  "COUNT               0005    START               0000",
                  "LONGLABE            0003    TEXT                0005", "", "Total errors: 1"}));
}

struct NameCase {
  // An '@' in the word stands for the scratch folder and its slash, for names after an option,
  // which dir.File does not reach.
  std::string word;  // after the scratch folder
  std::vector<std::string> created;
  std::vector<std::string> absent;
};

// Options are taken from left to right, so their order counts: "-O,B" yields an object file after
// all, because the boot file is built from it, while "B,-O" is a syntax error in the test further
// down.
TEST(CommandLineTest, FileNamesAndOptions) {
  const NameCase cases[] = {
      {"PROG.TXT", {"PROG.REC", "PROG.LST"}, {}},
      {"prog", {"prog.REC", "prog.LST"}, {}},  // the source is found whatever its case
      {"PROG;-L,-O", {}, {"PROG.REC", "PROG.LST"}},
      {"PROG;L=@OUT.TXT", {"OUT.LST", "PROG.REC"}, {"PROG.LST"}},
      {"PROG;-O,B", {"PROG.REC", "PROG.BOO"}, {}},
      {"PROG;-X", {"PROG.REC", "PROG.LST"}, {}},  // '-' with another letter is ignored
  };
  for (const NameCase& c : cases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", " NOP\n END\n");
    dir.Write("prog.ASC", " NOP\n END\n");
    // Leaves the one source whose name has the same case as the word: "prog" keeps prog.ASC, the
    // other words keep PROG.ASC.
    std::filesystem::remove(dir.File(c.word.substr(0, 4) == "prog" ? "PROG.ASC" : "prog.ASC"));
    std::string word = dir.File(c.word);
    const size_t at = word.find('@');
    if (at != std::string::npos) word.replace(at, 1, dir.Path() + "/");
    const RunResult result = Assemble(word);
    EXPECT_EQ(result.Status, kExitClean) << c.word << result.Screen;
    for (const std::string& name : c.created) EXPECT_TRUE(dir.Exists(name)) << c.word << " " << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(dir.Exists(name)) << c.word << " " << name;
  }
}

// The '#' stays part of the file name and the extension is kept, unlike L=@OUT.TXT above, whose
// listing becomes OUT.LST.
TEST(CommandLineTest, ListingNameAfterHashIsTakenAsWritten) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " NOP\n END\n");
  // The name holds no folder, so this one run works in the scratch folder.
  const std::string before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back right after the run, before
  // the checks and the tests that follow.
  std::filesystem::current_path(dir.Path());
  const RunResult result = Assemble("PROG;L=#OUT.TXT");
  std::filesystem::current_path(before);
  EXPECT_EQ(result.Status, kExitClean);
  EXPECT_TRUE(dir.Exists("#OUT.TXT"));
  EXPECT_FALSE(dir.Exists("PROG.LST"));
}

// The drive given for the source appears on the screen and in the listing's heading, but the files
// are opened without it. The heading sets the file name directly after the version, hence
// "2.62A:".
TEST(CommandLineTest, DrivesAreShownAndDropped) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " NOP\n END\n");
  const RunResult result = Assemble("A:" + dir.File("PROG;L=B:" + dir.File("OUT.TXT")));
  EXPECT_EQ(result.Status, kExitClean);
  EXPECT_NE(result.Screen.find("Assembling  A:" + dir.File("PROG.ASC") + "  line    1\n"), std::string::npos);
  EXPECT_TRUE(dir.Exists("OUT.LST"));
  EXPECT_NE(dir.Read("OUT.LST").find("Version 2.62A:" + dir.File("PROG.ASC")), std::string::npos);
}

// The screen text must equal the one message exactly, so nothing may be shown before the word has
// been checked in full. The words cover options that exclude each other, letters run together, a
// symbol defined twice, a missing name, a bad hex digit and a name that starts with a digit.
TEST(CommandLineTest, SyntaxErrorsStopBeforeAnyFile) {
  const char* words[] = {"PROG;B,-O", "PROG;HT", "PROG;COUNT=10,COUNT=11", "PROG;=5", "PROG;X=$1G", "PROG;1A=5"};
  {
    const RunResult result = Assemble("");
    EXPECT_EQ(result.Status, kExitFailure);
    EXPECT_EQ(result.Screen, "*** Command line syntax error ***\n");
  }
  for (const char* word : words) {
    ScratchDir dir;
    dir.Write("PROG.ASC", " END\n");
    const RunResult result = Assemble(dir.File(word));
    EXPECT_EQ(result.Status, kExitFailure) << word;
    EXPECT_EQ(result.Screen, "*** Command line syntax error ***\n") << word;
    EXPECT_FALSE(dir.Exists("PROG.REC")) << word;
  }
}

// A symbol may use one defined before it in the same word: LIMIT is 10*2 = 20. The data bytes are
// therefore 000A, 0014 and 01, and the count 08 is these five bytes plus three. The option letter
// b works in lower case too.
TEST(CommandLineTest, SymbolsAndBootSizeFromTheCommandLine) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " FDB COUNT,LIMIT\n FCB 1\n END\n");
  const RunResult result = Assemble(dir.File("PROG;COUNT=10,LIMIT=COUNT*2,b=128"));
  EXPECT_EQ(result.Status, kExitClean) << result.Screen;
  EXPECT_NE(dir.Read("PROG.REC").find("S1080000000A001401D8"), std::string::npos) << dir.Read("PROG.REC");
  // The image is the mark byte FF plus the 128 bytes asked for: 5 of code and 123 of zero padding.
  EXPECT_EQ(dir.Read("PROG.BOO").size(), 129u);
}

// The screen texts are compared whole, which also proves that a failure is told once and that no
// later step adds a message of its own.
TEST(ExitStatusTest, FailuresAreTold) {
  {
    ScratchDir dir;
    const RunResult result = Assemble(dir.File("NONE"));
    EXPECT_EQ(result.Status, kExitFailure);
    EXPECT_EQ(result.Screen, "Can't open file C:" + dir.File("NONE.ASC") + "\n");
  }
  // Without tables nothing is assembled: the object file and listing of an
  // earlier run stay as they were, and none is made where there was none.
  {
    ScratchDir dir;
    dir.Write("PROG.ASC", " END\n");
    dir.Write("PROG.REC", "S9030000FC\r\n");
    dir.Write("PROG.LST", "earlier listing\n");
    // The second argument names the folder of the tables; the scratch folder has none, so the run
    // must fail before it touches the outputs.
    const RunResult result = Assemble(dir.File("PROG"), dir.Path() + "/");
    EXPECT_EQ(result.Status, kExitFailure);
    EXPECT_EQ(result.Screen, "Can't find mnemonic tables in " + dir.Path() + "/\n");
    EXPECT_EQ(dir.Read("PROG.REC"), "S9030000FC\r\n");
    EXPECT_EQ(dir.Read("PROG.LST"), "earlier listing\n");
    dir.Write("OTHER.ASC", " END\n");
    Assemble(dir.File("OTHER;B"), dir.Path() + "/");
    EXPECT_FALSE(std::filesystem::exists(dir.File("OTHER.REC")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("OTHER.LST")));
  }
  // An output that cannot be made is told first, with the tables or without.
  for (const bool withTables : {true, false}) {
    SCOPED_TRACE(withTables);
    ScratchDir dir;
    dir.Write("PROG.ASC", " END\n");
    // The folders no/such do not exist, so the listing cannot be created. One message names both
    // outputs, and the exact comparison shows that the missing tables are not mentioned when both
    // faults are present.
    const RunResult result =
        Assemble(dir.File("PROG;L=#" + dir.File("no/such/OUT")), withTables ? kShippedTables : dir.Path() + "/");
    EXPECT_EQ(result.Status, kExitFailure);
    EXPECT_EQ(result.Screen, "Can't open file #" + dir.File("no/such/OUT") + " or C:" + dir.File("PROG.REC") + "\n");
  }
}

// On Linux /dev/full opens normally but fails writes as a full disk would. A listing this short
// can sit in the output buffer until the file is closed, so the result of the close must count as
// well.
TEST(ExitStatusTest, FullDiskIsAFailureAlsoWhenTheLastBufferIsClosed) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " NOP\n END\n");
  std::filesystem::create_symlink("/dev/full", dir.File("PROG.LST"));
  const RunResult result = Assemble(dir.File("PROG"));
  EXPECT_EQ(result.Status, kExitFailure);
  EXPECT_NE(result.Screen.find("Disc overflow - assembly aborting"), std::string::npos);
}

TEST(IncludeTest, NestsThreeLevelsAndCountsLinesOnward) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " INCLUDE " + dir.File("ONE.ASC") + "\n FCB 4\n END\n");
  dir.Write("ONE.ASC", " FCB 1\n INCLUDE " + dir.File("TWO.ASC") + "\n");
  dir.Write("TWO.ASC", " FCB 2\n INCLUDE " + dir.File("THREE.ASC") + "\n");
  dir.Write("THREE.ASC", " FCB 3\n INCLUDE " + dir.File("FOUR.ASC") + "\n FDB UNDEF\n");
  dir.Write("FOUR.ASC", " FCB 9\n");
  const RunResult result = Assemble(dir.File("PROG"));
  EXPECT_EQ(result.Status, kExitErrors);
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4", "S1090000010203000004EC", "S9030000FC"}));
  // Errors inside include files are recorded once, in pass 2.
  EXPECT_EQ(ListedErrors(dir.Read("PROG.LST")), (Errors{{323, 0}, {235, 21}}));
  EXPECT_NE(dir.Read("PROG.LST").find("\r\n   9 A 0005 04"), std::string::npos);
}

// A missing include is not counted as an assembly error, so the count stays at 0 and the object
// file is complete; only the exit status and the message on the screen tell of it.
TEST(IncludeTest, MissingFileIsShownAndTheAssemblyGoesOn) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " INCLUDE NOWHERE.ASC\n NOP\n END\n");
  const RunResult result = Assemble(dir.File("PROG"));
  EXPECT_EQ(result.Status, kExitFailure);
  EXPECT_NE(result.Screen.find("Can't open include file NOWHERE.ASC"), std::string::npos);
  EXPECT_NE(result.Screen.find("   0 ERROR(S) DETECTED AFTER PASS 2"), std::string::npos);
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4", "S104000001FA", "S9030000FC"}));
}

// Neither the line after END in PART.ASC nor the line after the INCLUDE in PROG.ASC may add code,
// so 01 is the only data byte.
TEST(IncludeTest, EndInsideAnIncludeFileEndsEverything) {
  ScratchDir dir;
  dir.Write("PROG.ASC", " INCLUDE " + dir.File("PART.ASC") + "\n FCB 2\n");
  dir.Write("PART.ASC", " FCB 1\n END\n FCB 3\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
  EXPECT_EQ(dir.Read("PROG.REC"), CrLf({"S00B00002020202020202020F4", "S104000001FA", "S9030000FC"}));
}

TEST(SourceInputTest, LineEndsControlCharactersAndLongLines) {
  ScratchDir dir;
  // A tab acts as a blank; CR LF, LF and CR alone end lines; a string of 80
  // characters fills the code text; a Ctrl-Z ends the file.
  dir.Write("PROG.ASC", "\tFCB\t1\r\n FCB 2\n FCC /" + std::string(140, 'A') + "\r FCB 3\x1A FCB 9\n");
  EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitErrors);  // the Ctrl-Z hid the end directive
  const std::string listing = dir.Read("PROG.LST");
  EXPECT_NE(listing.find("\r\n   4 A 0052 03"), std::string::npos) << listing;
  // Past the heading, which names the scratch folder (whose random name may hold "09").
  EXPECT_EQ(listing.find("09", listing.find("\r\n   1 A")), std::string::npos) << listing;
  EXPECT_EQ(ListedErrors(listing), (Errors{{205, 11}}));
}

// A line is held to 133 characters. The text before the B's is 106 long, so a line of 132 has 26
// of them and the blank added at its end becomes the 27th string byte, 20. A line of 133 has 27
// B's and no room for the blank; one of 200 is cut to the same 27.
TEST(SourceInputTest, LineOfExactly132CharactersKeepsItsBlank) {
  struct LengthCase {
    int length;
    std::string stringBytes;  // an unclosed string runs to the end of the line
  };
  std::string bytes26;
  for (int i = 0; i < 26; ++i) bytes26 += "42";
  const LengthCase cases[] = {{132, bytes26 + "20"}, {133, bytes26 + "42"}, {200, bytes26 + "42"}};
  for (const LengthCase& c : cases) {
    ScratchDir dir;
    std::string line = "X" + std::string(100, ' ') + "FCC /";
    // Fills the line up to the wanted length; a length below 106 would make the unsigned
    // difference wrap.
    line += std::string(static_cast<size_t>(c.length) - line.size(), 'B');
    dir.Write("PROG.ASC", line + "\n FCB 1\n END\n");
    EXPECT_EQ(Assemble(dir.File("PROG")).Status, kExitClean);
    // The count 1F hex is 31: 27 string bytes, the 01 of the next line and three more.
    EXPECT_NE(dir.Read("PROG.REC").find("S11F0000" + c.stringBytes + "01"), std::string::npos) << c.length;
  }
}

// Sources from a reader of texts, as an editor's open buffers are read: the
// disk is not asked, an include reads the reader's text too, and the errors
// stand at the lines of the file that holds them.
class TextReader : public SourceReader {
 public:
  std::map<std::string, std::string> Texts;
  // The path made here is the key that Open looks up and the name that the error lines show, so
  // the entries of Texts must carry the same "/texts/" prefix.
  std::string PathFor(std::string_view dosName) override { return "/texts/" + DropDrive(dosName); }
  // An unknown path returns false and leaves `file` untouched; there is no fallback to the disk.
  bool Open(const std::string& path, SourceFile& file) override {
    const auto found = Texts.find(path);
    if (found == Texts.end()) return false;
    file.OpenText(found->second);
    return true;
  }
};

TEST(SourceReaderTest, SourcesAndIncludesComeFromTheReader) {
  TextReader reader;
  reader.Texts["/texts/PROG.ASC"] = " ORG $100\n INCLUDE PART.INC\n LDAA #1\n BADOP\n END\r\n";
  reader.Texts["/texts/PART.INC"] = "\n JMP NOWHERE\n";
  std::string screenText;
  Console screen(&screenText, false);
  AssemblerEnvironment environment;
  environment.TableDirectory = kShippedTables;
  environment.Screen = &screen;
  environment.Sources = &reader;
  std::vector<std::string> statements;
  // Called during the run, so it copies the texts out at once. Both are taken by length, four
  // characters for the address and CodeTextLength for the code.
  environment.StatementAssembled = [&statements](const Assembly& a) {
    statements.push_back(std::string(a.Statement.AddressText.data(), 4) + " " +
                         std::string(a.Statement.CodeText.data(), static_cast<size_t>(a.Statement.CodeTextLength)));
  };
  // The record reaches its environment through a pointer, so the environment, the screen and the
  // reader are declared before it and outlive it.
  std::unique_ptr<Assembly> run = NewAssembly(environment);
  EXPECT_EQ(RunAssemblerOn(*run, "PROG;-L,-O"), kExitErrors);
  std::ostringstream lines;
  WriteErrorLines(*run, lines);
  EXPECT_EQ(lines.str(),
            "/texts/PART.INC:2:6: error 235: empty term or undefined symbol\n"
            "/texts/PROG.ASC:4:2: error 260: not a macro, or macro directive out of place\n"
            "/texts/PROG.ASC:4:2: error 238: unknown operation or option\n");
  // The include must be named once, however many passes read it.
  EXPECT_EQ(run->Source.IncludedFileNames, std::vector<std::string>{"/texts/PART.INC"});
  // JMP takes three bytes even with its operand undefined, so LDAA #1 stands at 0103. Other
  // statements may be reported too; only this one is looked for.
  EXPECT_NE(std::find(statements.begin(), statements.end(), "0103 8601"), statements.end());
}

}  // namespace
}  // namespace zq

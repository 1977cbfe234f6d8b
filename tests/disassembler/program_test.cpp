// zqdis as a user runs it: whole-output fixtures for a small program with
// labels, vectors, registers and data, names from a map file and from a real
// zqtran listing, and the command line's errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disassembler/file_input.h"
#include "disassembler/registers.h"
#include "disassembler/symbol_file.h"
#include "tests/hardening/program_run.h"

namespace zqdis {
namespace {

using zq::hardening::Launch;
using zq::hardening::Outcome;
using zq::hardening::Scratch;

// Fixture joins names to this directly, so the final slash has to stay. It is also the folder
// zqdis runs in by default, which is why the fixtures can be named without a path.
const std::string kFixtures = ZQ_SOURCE_DIR "/tests/disassembler/";

// A failed read is recorded by EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test then goes on with whatever text holds.
std::string Fixture(const std::string& name) {
  std::string text, error;
  EXPECT_TRUE(ReadWholeFile(kFixtures + name, text, error)) << error;
  return text;
}

Outcome Zqdis(std::vector<std::string> arguments, const std::string& folder = kFixtures) {
  return zq::hardening::RunProgram(Launch{ZQ_BIN_DIR "/zqdis", std::move(arguments), folder});
}

TEST(Zqdis, WholeOutputs) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;
  };
  const Case cases[] = {
      {{"PROG.REC"}, "PROG.DIS"},
      {{"-c", "--symbols", "PROG.MAP", "PROG.REC"}, "PROG-NAMES.DIS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Outcome out = Zqdis(c.arguments);
    EXPECT_EQ(out.ExitStatus, 0);
    // The comparison is exact, so a change of spacing in zqdis's output needs new fixture files
    // too.
    EXPECT_EQ(out.Output, Fixture(c.expected));
  }
}

TEST(Zqdis, NamesFromARealListingOrMapAndTheRoundTripThroughTheProgramFiles) {
  Scratch scratch;
  scratch.Write("PROG.ASC", Fixture("PROG.ASC"));
  // This one run supplies all that the loop reads: PROG.REC, PROG.MAP by the option, and PROG.LST
  // without one.
  const Launch assemble{ZQ_BIN_DIR "/zqtran", {"--map", "PROG.MAP", "PROG"}, scratch.Path()};
  ASSERT_EQ(zq::hardening::RunProgram(assemble).ExitStatus, 0);
  // Record layout aside (the S0 name differs), the same S1 data.
  auto data = [](const std::string& records) {
    std::string s1;
    // Hexadecimal digits hold no S, so "S1" is found only where a record starts. Each line is kept
    // up to its carriage return with count, address and checksum, so both files must also cut
    // their data into records alike.
    for (size_t at = records.find("S1"); at != std::string::npos; at = records.find("S1", at + 1))
      s1 += records.substr(at, records.find('\r', at) - at) + "\n";
    return s1;
  };
  for (const char* names : {"PROG.LST", "PROG.MAP"}) {
    SCOPED_TRACE(names);
    // Both passes write the same BACK.ASC, so the status check must end the test on a failure;
    // otherwise the second pass could read the first one's source.
    Outcome out = Zqdis({"--symbols", names, "-o", "BACK.ASC", "PROG.REC"}, scratch.Path());
    ASSERT_EQ(out.ExitStatus, 0) << out.Output;
    const std::string back = scratch.Read("BACK.ASC");
    // In the FDB line the first SCI is the program's own label, taken from the symbols, and the
    // one after the star is the vector's name.
    for (const char* line : {"START    LDS   #$00FF", "NEXT     LDAA  $00,X", "         BSR   SEND", "COUNT    EQU   $0040",
                             "SCI      LDAA  SCDR", "WORD     FCB   $80,$2F", "         FDB   SCI               * SCI", "         END   START"})
      EXPECT_NE(back.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << back;
    const Launch reassemble{ZQ_BIN_DIR "/zqtran", {"BACK"}, scratch.Path()};
    ASSERT_EQ(zq::hardening::RunProgram(reassemble).ExitStatus, 0);
    EXPECT_EQ(data(scratch.Read("BACK.REC")), data(scratch.Read("PROG.REC")));
  }
}

// The register file that zqtran ships and the names zqdis writes agree: every
// register zqdis names stands in ZQ4729.INC at the same address.
TEST(Zqdis, RegisterNamesAgreeWithTheAssemblersRegisterFile) {
  Scratch scratch;
  // The leading blanks keep INCLUDE and END out of the label column. The program has no code, as
  // only its map is wanted.
  scratch.Write("REGS.ASC", " INCLUDE ZQ4729.INC\n END\n");
  const Launch assemble{ZQ_BIN_DIR "/zqtran", {"--quiet", "--map", "REGS.MAP", "REGS"}, scratch.Path()};
  ASSERT_EQ(zq::hardening::RunProgram(assemble).ExitStatus, 0);
  SymbolTable table;
  std::string error;
  ASSERT_TRUE(ParseSymbols(scratch.Read("REGS.MAP"), table, error)) << error;
  int count = 0;
  const RegisterName* registers = RegisterNames(count);
  for (int r = 0; r < count; ++r) {
    const Symbol* found = table.ForName(registers[r].name);
    // This must be an ASSERT, because the next line dereferences found.
    ASSERT_NE(found, nullptr) << registers[r].name;
    // Offsets count from $1000: SCDR with offset $2F must stand in the map as $102F. Names that
    // only the include file has go unnoticed here.
    EXPECT_EQ(found->value, 0x1000 + registers[r].offset) << registers[r].name;
  }
}

TEST(Zqdis, BadCommandLinesAndInputs) {
  Scratch scratch;
  scratch.Write("BAD.REC", "S1130000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\r\nS1050000GG00F9\r\n");
  // The bytes are 1 and not letters because a text file gets a different message, as MAP.TXT
  // shows.
  scratch.Write("SHORT.BIN", std::string(100, '\x01'));
  scratch.Write("MAP.TXT", "START $8000\nnot a map line\n");
  scratch.Write("PROG.LST", "   1 A 8000 8E00FF          START    LDS   #$00FF\r\n");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // Some cases also fix the order of the checks: with an unknown --entry name or a bad symbol
  // file, that error comes first, although BAD.REC and SHORT.BIN would fail as well.
  const Case cases[] = {
      {{}, "zqdis: name the file to disassemble\nusage: zqdis"},
      {{"A", "B"}, "zqdis: give one file only\n"},
      {{"--frobnicate", "A"}, "zqdis: unknown option --frobnicate\n"},
      {{"--format", "hex", "A"}, "zqdis: --format takes rec, boo or bin, not hex\n"},
      {{"--entry"}, "zqdis: --entry needs a value\n"},
      {{"--entry", "START", "BAD.REC"}, "zqdis: --entry: unknown name: START\n"},
      {{"--internal", "--external", "A"}, "zqdis: give --internal or --external, not both\n"},
      {{"MISSING.REC"}, "zqdis: cannot read MISSING.REC: No such file or directory\n"},
      {{"."}, "zqdis: cannot read .: it is a folder\n"},
      {{"BAD.REC"}, "zqdis: BAD.REC: line 2: a character that is no hexadecimal digit\n"},
      {{"SHORT.BIN"}, "zqdis: SHORT.BIN: a raw file of 100 bytes: give --internal or --external"},
      {{"--format", "boo", "SHORT.BIN"}, "zqdis: SHORT.BIN: not a boot image"},
      {{"PROG.LST"}, "zqdis: PROG.LST: a text file, not an S-record file, a boot image or a raw EEPROM file\n"},
      {{"MAP.TXT"}, "zqdis: MAP.TXT: a text file, not an S-record file, a boot image or a raw EEPROM file\n"},
      {{"--symbols", "MAP.TXT", "SHORT.BIN"}, "zqdis: MAP.TXT: line 2: not NAME $HHHH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome out = Zqdis(c.arguments, scratch.Path());
    EXPECT_EQ(out.ExitStatus, 2);
    // Searching backwards from position 0 matches only at the very start, so a message in the
    // table may be cut short, as the one with the usage text is.
    EXPECT_EQ(out.Output.rfind(c.message, 0), 0u) << out.Output;
  }
  EXPECT_FALSE(scratch.Exists("BACK.ASC"));
}

TEST(Zqdis, HelpAndVersion) {
  Outcome out = Zqdis({"--version"});
  EXPECT_EQ(out.ExitStatus, 0);
  // Only the text before the version is compared, so a new version leaves this test alone.
  EXPECT_EQ(out.Output.rfind("zqdis (ZQ4729 tools) ", 0), 0u) << out.Output;
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    out = Zqdis({help});
    EXPECT_EQ(out.ExitStatus, 0);
    EXPECT_EQ(out.Output.rfind("usage: zqdis", 0), 0u);
    EXPECT_NE(out.Output.find("--symbols FILE"), std::string::npos);
    EXPECT_NE(out.Output.find("Exit status: 0 the source was written, 2 "), std::string::npos) << out.Output;
  }
}

}  // namespace
}  // namespace zqdis

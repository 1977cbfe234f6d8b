#include "assembler/expressions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assembler/test_support.h"

namespace zq {
namespace {

using Errors = std::vector<std::pair<int, int>>;  // number, column

class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Screen = &console_;
    assembly_ = NewAssembly(environment_);
    assembly_->Run.PassNumber = 1;
    assembly_->Run.LocationCounter = 0x1000;
  }
  // A symbol defined on `line` (the evaluations run on line 10).
  void Define(const std::string& name, uint16_t value, int line) {
    // AddSymbol works on the name in the line buffer, with the location counter as the value and
    // the current line number as the place of definition. The counter is put back afterwards so
    // that "*" stays 0x1000.
    Assembly& a = *assembly_;
    a.Line().Assign(name + " ");
    a.Run.LocationCounter = value;
    a.Source.LineNumber = line;
    AddSymbol(a, 1, static_cast<int>(name.size()));
    a.Run.LocationCounter = 0x1000;
  }
  void StartPass2() {
    // Sorting starts at index 1 because index 0 is the evaluator's sign for a symbol that was not
    // found.
    SortSymbols(*assembly_, 1, assembly_->Symbols.SymbolCount - 1);
    assembly_->Run.PassNumber = 2;
  }
  uint16_t Evaluate(const std::string& text, const CharSet& terminators = kBlankSet) {
    Assembly& a = *assembly_;
    a.Line().Assign(text + " ");
    a.Source.LineNumber = 10;
    // With the operand at position 1, position p is reported as column p + 20: the first character
    // is column 21.
    a.Statement.OperandStart = 1;
    // Clearing the list and the count makes Reported show the last evaluation alone and keeps a
    // long table of cases away from the error limit.
    a.Errors.ErrorListLength = 0;
    a.Errors.ErrorCount = 0;
    end_ = 1;
    return Expression(a, end_, terminators);
  }
  Errors Reported() const {
    Errors errors;
    for (size_t i = 0; i < assembly_->Errors.ErrorListLength; ++i)
      errors.emplace_back(assembly_->Errors.ErrorList[i].Number, assembly_->Errors.ErrorList[i].Column);
    return errors;
  }

  // The order of these members matters: console_ holds the address of capture_, and environment_
  // that of console_. Members are destroyed in reverse, so the assembly goes first.
  std::string capture_;
  Console console_{&capture_, false};
  AssemblerEnvironment environment_;
  std::unique_ptr<Assembly> assembly_;
  int end_ = 0;
};

// Values are unsigned 16-bit: "-6/2" is 0 - 3 = 0xFFFD, but "(0-6)/2" halves 0xFFFA to 0x7FFD. In
// "1+-2" the scan starts after the "-", so "-2" is looked up as a name and gives 235 in column 23.
struct Case {
  const char* text;
  uint16_t value;
  Errors errors;
};

// The results the expression rules promise, numbers and errors with their columns.
const Case kCases[] = {
    {"65535+1", 0, {}},
    {"300*300", 0x5F90, {}},
    {"$FFF0*$FFF0", 0x0100, {}},
    {"$ff", 255, {}},
    {"$FF", 255, {}},
    {"$0FF", 255, {}},
    {"$", 0, {{200, 22}}},
    {"$1G", 1, {{200, 22}}},
    {"%101", 5, {}},
    {"%102", 2, {{200, 22}}},
    {"''", 0x27, {}},
    {"'A", 0x41, {}},
    {"'A'", 0x41, {}},
    {"'ABC", 0, {{212, 24}}},
    {"\"A\"", 0x4122, {}},
    {"\"AB", 0x4142, {}},
    {"\"AB\"", 0x4142, {}},
    {"2+3*4", 14, {}},
    {"10-2*3+1", 5, {}},
    {"8-2-1", 5, {}},
    {"8/2/2", 2, {}},
    {"-6/2", 0xFFFD, {}},
    {"-(1+2)", 0xFFFD, {}},
    {"*+2", 0x1002, {}},
    {"(2+3)*4", 20, {}},
    {"2*(3+4)+1", 15, {}},
    {"2-3*(4+1)-1", 0xFFF2, {}},
    {"(0-6)/2", 0x7FFD, {}},
    {"1+-2*3", 0xFFFB, {}},
    {"1+-2", 1, {{235, 23}}},
    {"NARG", 0, {}},
    {"narg", 0, {}},
    {"Narg", 0, {{235, 21}}},
    {"12AB", 0, {{235, 21}}},
    {"5/0", 5, {{255, 0}}},
    {"*A", 0, {{200, 21}}},
    {"1,2", 3, {}},
    {"(1 +2)", 1, {}},
    {"2*(1+2", 6, {}},
    {"1+2)*3", 3, {}},
    // Ordinary grouping for the two forms whose old results were not algebra.
    {"1+(2+3)*4", 21, {}},
    {"2*((1+2))+3", 9, {}},
    {"-(7)/2", 0xFFFD, {}},
    {"10-(2)*3", 4, {}},
};

TEST_F(ExpressionTest, GivesTheStatedValuesAndErrors) {
  // Undefined terms are reported in pass 2 only; in pass 1 the cases that expect 235 would record
  // nothing.
  StartPass2();
  for (const Case& c : kCases) {
    EXPECT_EQ(Evaluate(c.text), c.value) << c.text;
    EXPECT_EQ(Reported(), c.errors) << c.text;
  }
}

TEST_F(ExpressionTest, TerminatorsDecideWhereItEnds) {
  StartPass2();
  EXPECT_EQ(Evaluate("1,X", kCommaBlankSet), 1);
  EXPECT_EQ(end_, 2);
  // A quote before a comma takes the comma, which then does not end the operand.
  EXPECT_EQ(Evaluate("',", kCommaBlankSet), 0x2C);
  EXPECT_EQ(end_, 3);
  // The ')' before the "*" keeps the 2 from starting a product, so "*3" is left unread.
  EXPECT_EQ(Evaluate("1+2)*3"), 3);
  EXPECT_EQ(end_, 5);  // the unmatched ')' ended it after its term
}

TEST_F(ExpressionTest, ForwardReferencesAreNotKnownInEitherPass) {
  Define("EARLY", 0x10, 5);
  Define("LATER", 0x20, 13);
  // Pass 1: an undefined symbol counts 0 without an error.
  EXPECT_EQ(Evaluate("UNDEF+1"), 1);
  EXPECT_FALSE(assembly_->Expr.ValueKnown);
  EXPECT_TRUE(Reported().empty());
  EXPECT_EQ(Evaluate("LATER"), 0x20);
  EXPECT_FALSE(assembly_->Expr.ValueKnown);
  StartPass2();
  EXPECT_EQ(Evaluate("EARLY+1"), 0x11);
  EXPECT_TRUE(assembly_->Expr.ValueKnown);
  // Sorting leaves the line of definition in force, so ValueKnown comes out the same for this line
  // in both passes.
  EXPECT_EQ(Evaluate("LATER"), 0x20);
  EXPECT_FALSE(assembly_->Expr.ValueKnown);
  EXPECT_EQ(Evaluate("UNDEF"), 0);
  EXPECT_EQ(Reported(), (Errors{{235, 21}}));
  assembly_->Expr.ForwardReferenceForbidden = true;
  // LATER starts at position 7, hence column 27; EARLY still adds its 0x10.
  EXPECT_EQ(Evaluate("EARLY+LATER"), 0x10);  // the term not yet known counts 0
  EXPECT_EQ(Reported(), (Errors{{214, 27}}));
}

TEST_F(ExpressionTest, OnlyEightCharactersOfANameCount) {
  Define("LONGNAME1", 7, 2);
  Define("Loop", 8, 3);
  // Both passes are tried because names must still be found after the table has been sorted.
  for (int pass = 1; pass <= 2; ++pass) {
    if (pass == 2) StartPass2();
    EXPECT_EQ(Evaluate("LONGNAME2"), 7);
    EXPECT_EQ(Evaluate("Loop"), 8);
    EXPECT_EQ(Evaluate("LOOP"), 0);  // case counts
  }
}

TEST(ScanTest, PrimitivesStopWhereTheRulesSay) {
  SourceLine line;
  line.Assign("AB  CD ");
  // A scan looks at the characters after its position, so 0 is the start that lets it see position
  // 1.
  int position = 0;
  SkipWhile(line, position, kBlankSet);
  EXPECT_EQ(position, 1);
  int start = 0;
  ScanField(line, position, start, kBlankSet);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(position, 3);
  // From the blank at 3 it passes the one at 4, starts the field at the C and ends on the blank at
  // 7.
  NextField(line, position, start, kBlankSet);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(position, 7);
  SkipUntil(line, position, kBlankSet);
  EXPECT_EQ(position, 8);  // beyond the line, which reads as a blank
  SkipUntil(line, position, kBlankSet);
  EXPECT_EQ(position, 8);
}

}  // namespace
}  // namespace zq

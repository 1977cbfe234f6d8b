// Conditional assembly: the wildcard comparison on its own, and blocks through
// whole runs of the assembler, shown by the bytes they let through.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "assembler/test_support.h"

namespace zq {
namespace {

using namespace zq::testing_support;
using Errors = std::vector<std::pair<int, int>>;

struct MatchCase {
  const char* operand;
  bool match;
};

const MatchCase kMatchCases[] = {
    {"ABC,A?C", true},   {"ABCD,A@D", true}, {"ABC,ABD", false}, {"AB,ABC", false},
    {"ABC,ABC", true},   {"A?C,ABC", true},  {"abc,ABC", false},  // case counts
    {"@AX,@BY", false},  // both sides wait on different characters: would never end
    {"@A,@A", true},     {",", true},        {"ABC ABC", true},  // no comma: the second text is the one after the blank
};

TEST(MatchTextsTest, WildcardsAndTermination) {
  for (const MatchCase& c : kMatchCases) {
    auto a = std::make_unique<Assembly>();
    a->Line().Assign(std::string(c.operand) + " ");
    EXPECT_EQ(MatchTexts(*a, 1), c.match) << c.operand;
  }
}

struct BlockCase {
  const char* name;
  std::string source;
  std::string bytes;
  Errors errors;
};

std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += " IFEQ 0\n";
  return text;
}

const BlockCase kBlockCases[] = {
    {"string conditionals", " IFC ABC,A?C\n FCB 1\n ENDC\n IFNC ABC,A?C\n FCB 2\n ENDC\n IFNC AB,ABC\n FCB 3\n ENDC\n END\n",
     "0103", {}},
    {"numeric conditionals on -1 and 0",
     " IFLT -1\n FCB 1\n ENDC\n IFGT -1\n FCB 2\n ENDC\n IFEQ 0\n FCB 3\n ENDC\n IFNE 0\n FCB 4\n ENDC\n"
     " IFGT 1\n FCB 5\n ENDC\n END\n",
     "010305", {}},
    {"a block inside a false block stays false; its end lines still count",
     " IFEQ 1\n IFEQ 0\n FCB 1\n ENDC\n FCB 2\n ENDC\n FCB 3\n END\n", "03", {}},
    {"labels of a false block are not defined", " IFEQ 1\nHERE FCB 1\n ENDC\n FDB HERE\n END\n", "0000", {{235, 21}}},
    {"a conditional-end without a block: error 270", " ENDC\n FCB 1\n END\n", "01", {{270, 11}}},
    {"31 levels nest, the 32nd gives error 272 and one false block",
     Nested(31) + " FCB 1\n IFEQ 0\n FCB 2\n ENDC\n FCB 3\n END\n", "0103", {{272, 0}}},
    {"the 32nd level inside a false block still reports 272", " IFEQ 1\n" + Nested(31) + " ENDC\n FCB 1\n END\n",
     "01", {{272, 0}}},
    {"a symbol defined later: error 214 and a false block", " IFEQ LATER\n FCB 1\n ENDC\nLATER EQU 0\n END\n", "",
     {{214, 21}}},
    {"an error on the line makes the condition false", " IFNE 1/0\n FCB 1\n ENDC\n END\n", "", {{255, 0}}},
    {"a block open at the end: error 271", " IFEQ 0\n FCB 1\n END\n", "01", {{271, 0}}},
    // The end directive still ends the source inside a false block, and its
    // errors are recorded there too.
    {"an end inside a false block", " FCB 1\n IFEQ 1\n END\n FCB 2\n", "01", {{271, 0}}},
    // Without an end directive the last record is never written.
    {"no end directive, the source ending inside a false block: error 205", " FCB 1\n IFEQ 1\n FCB 2\n", "",
     {{205, 11}}},
    {"a macro body ending inside a definition without end", "M MACRO\n IFEQ 0\n", "", {{205, 11}}},
};

TEST(ConditionalTest, BlocksLetThroughTheStatedBytes) {
  for (const BlockCase& c : kBlockCases) {
    ScratchDir dir;
    dir.Write("PROG.ASC", c.source);
    const RunResult result = Assemble(dir.File("PROG"));
    EXPECT_EQ(result.Status, c.errors.empty() ? kExitClean : kExitErrors) << c.name;
    const std::string records = dir.Read("PROG.REC");
    EXPECT_EQ(DataBytes(records), c.bytes) << c.name;
    EXPECT_EQ(ListedErrors(dir.Read("PROG.LST")), c.errors) << c.name;
    // Every source that ends with its end directive ends its records too.
    if (c.source.find(" END\n") != std::string::npos) {
      EXPECT_NE(records.find("\r\nS9030000FC\r\n"), std::string::npos) << c.name << records;
    }
  }
}

TEST(ConditionalTest, BlocksSpanIncludeFiles) {
  ScratchDir dir;
  // A block opened in the include file ends in the main file; an include inside
  // a false block reads nothing, not even a file that does not exist.
  dir.Write("PART.ASC", " FCB 1\n IFEQ 1\n FCB 9\n");
  dir.Write("PROG.ASC", " INCLUDE " + dir.File("PART.ASC") + "\n FCB 8\n ENDC\n FCB 2\n"
                        " IFEQ 1\n INCLUDE NOWHERE.ASC\n ENDC\n END\n");
  const RunResult result = Assemble(dir.File("PROG"));
  EXPECT_EQ(result.Status, kExitClean) << result.Screen;
  EXPECT_EQ(DataBytes(dir.Read("PROG.REC")), "0102");
}

}  // namespace
}  // namespace zq

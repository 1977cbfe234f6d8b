// Expressions and conditions: zqtran's terms and operators over registers,
// names and memory, comparisons and their joins, and the errors.
#include "debugger/expression.h"

#include <gtest/gtest.h>

namespace zqdbg {
namespace {

// Runs each text through EvaluateExpression against one fixed set of registers, names and memory,
// then repeats two lookups with a context that lacks registers and memory.
TEST(Expression, ValuesAndErrors) {
  zqsim::Registers r;
  r.a = 5;
  r.b = 0x10;
  // Above $7FFF, so the comparisons with $8000 would come out the other way if values were signed.
  r.x = 0x8001;
  r.pc = 0x1234;
  zqdis::SymbolTable names;
  // A.B begins with a register's letter: it must be read whole as a name, not as A followed by
  // something else.
  names.symbols = {{"COUNT", 0x40}, {"io.PORTA", 0x1000}, {"A.B", 7}};
  // Memory answers with the low byte of the address, so [COUNT+1] must give $41, which shows that
  // the sum was done before the read.
  ExpressionContext context{&r, &names, [](uint16_t a) { return static_cast<uint8_t>(a & 0xFF); }};
  // An empty `error` marks a text that must succeed; otherwise the message must match exactly and
  // `value` is not looked at.
  struct Case {
    const char* text;
    uint16_t value;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"12", 12, ""}, {"$1F", 0x1F, ""}, {"%101", 5, ""}, {"0x10", 16, ""}, {"'A", 0x41, ""},
           {"'A'", 0x41, ""}, {"\"AB", 0x4142, ""}, {"1+2*3", 7, ""}, {"(1+2)*3", 9, ""}, {"-1", 0xFFFF, ""},
           {"$FFFF+2", 1, ""}, {"7/2", 3, ""}, {"-(2)", 0xFFFE, ""}, {"*", 0x1234, ""},
           {"A", 5, ""}, {"d", 0x0510, ""}, {"X+1", 0x8002, ""}, {"COUNT", 0x40, ""}, {"io.PORTA", 0x1000, ""},
           {"A.B", 7, ""}, {"[COUNT+1]", 0x41, ""},
           {"A=5", 1, ""}, {"A==6", 0, ""}, {"X>$8000", 1, ""}, {"X<$8000", 0, ""}, {"A<>5", 0, ""},
           {"A != 4", 1, ""}, {"B<=$10", 1, ""}, {"B>=$11", 0, ""}, {"A=5 && B=$10", 1, ""},
           {"A=4 && B=$10", 0, ""}, {"A=4 || B=$10", 1, ""},
           {"", 0, "an expression is wanted"}, {"1+", 0, "a term is missing at the end"},
           {"NOPE", 0, "unknown name: NOPE"}, {"7F", 0, "not a number: 7F"}, {"$10000", 0, "more than 16 bits: $10000"},
           {"1/0", 0, "division by zero"}, {"(1", 0, "a ) is missing"}, {"[1", 0, "a ] is missing"},
           {"1 2", 0, "unexpected 2"}, {"'", 0, "a character is missing after '"}}) {
    SCOPED_TRACE(c.text);
    uint16_t value = 0;
    std::string error;
    const bool ok = EvaluateExpression(c.text, context, value, error);
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_EQ(error, c.error);
    // After a failure the value is only what the parser had reached, so it is left unchecked.
    if (ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  // Without registers, A is a name like any other.
  ExpressionContext bare{nullptr, &names, {}};
  uint16_t value = 0;
  std::string error;
  EXPECT_FALSE(EvaluateExpression("A", bare, value, error));
  EXPECT_EQ(error, "unknown name: A");
  // The bracket is closed properly here, so the refusal can come only from the empty peek.
  EXPECT_FALSE(EvaluateExpression("[1]", bare, value, error));
  EXPECT_EQ(error, "no memory to read");
}

}  // namespace
}  // namespace zqdbg

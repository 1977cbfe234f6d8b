/*
 * Checks FirstField on typed lines: leading blanks go, trailing ones stay, and quotes protect a
 * comma.
 */
#include "loader/dialogue.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

TEST(FirstField, TakesTheFirstFieldOfTheTypedLine) {
  struct Case {
    const char* line;
    const char* field;
  };
  constexpr Case kCases[] = {
      {"TEST.REC", "TEST.REC"},
      {"TEST.REC,OLD.REC", "TEST.REC"},
      {"  TEST.REC", "TEST.REC"},
      {"\t\n TEST.REC", "TEST.REC"},
      {"TEST.REC  ", "TEST.REC  "},
      {"\"MY,FILE.REC\",X", "MY,FILE.REC"},
      {"  \"A B.REC\" rest", "A B.REC"},
      {"\"UNCLOSED.REC", "UNCLOSED.REC"},
      {"", ""},
      {"   ", ""},
      {",X", ""},
  };
  for (const Case& c : kCases) {
    // The brackets make blanks at either end of the line visible in a failure message.
    EXPECT_EQ(FirstField(c.line), c.field) << "[" << c.line << "]";
  }
}

}  // namespace
}  // namespace zq

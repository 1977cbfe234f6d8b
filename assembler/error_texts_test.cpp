// The short texts of the error lines on standard error.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "assembler/error_texts.h"
#include "assembler/errors.h"

namespace zq {
namespace {

TEST(ErrorTextsTest, EveryCatalogueNumberHasItsOwnText) {
  const int numbers[] = {200, 202, 204, 205, 212, 213, 214, 223, 234, 235, 238, 250, 251,
                         252, 255, 260, 261, 266, 270, 271, 272, 305, 320, 321, 322, 323};
  std::set<std::string_view> texts;
  for (int number : numbers) {
    const std::string_view text = ErrorShortText(number);
    EXPECT_NE(text, "error") << number;
    EXPECT_TRUE(texts.insert(text).second) << number << " shares its text";
  }
  EXPECT_EQ(ErrorShortText(0), "error");
  EXPECT_EQ(ErrorShortText(999), "error");
}

}  // namespace
}  // namespace zq

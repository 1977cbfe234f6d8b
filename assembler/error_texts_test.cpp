// The short texts of the error lines on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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

// docs/zqtran.md lists the same texts: the table there is checked, not copied.
TEST(ErrorTextsTest, TheManualListsEachNumberWithItsText) {
  std::ifstream manual(std::string(ZQ_SOURCE_DIR) + "/docs/zqtran.md");
  const std::regex row(R"(^\| (\d{3}) \| (.+) \|$)");
  int rows = 0;
  for (std::string line; std::getline(manual, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    ++rows;
    EXPECT_EQ(m[2].str(), ErrorShortText(std::stoi(m[1].str()))) << line;
  }
  EXPECT_EQ(rows, 26);
}

}  // namespace
}  // namespace zq

/*
 * Checks the formatting and the digit parsers against small sets of values.
 */
#include "common/hex_text.h"

#include <gtest/gtest.h>

namespace {

struct Case { uint16_t value; int digits; const char* text; };
// Covers padding (0x1A in 4 digits), cutting off high digits (0xBEEF in 3 gives "EEF") and zero,
// which keeps its full width.
constexpr Case kCases[] = {
    {0x1A, 2, "1A"}, {0x1A, 4, "001A"}, {0x181E, 2, "1E"},
    {0xFFFF, 1, "F"}, {0xBEEF, 3, "EEF"}, {0, 4, "0000"},
};

TEST(HexText, LastDigitsOfFourUpperCase) {
  for (const Case& c : kCases) EXPECT_EQ(zq::HexText(c.value, c.digits), c.text) << c.text;
}

TEST(HexText, DigitValues) {
  EXPECT_EQ(zq::UpperHexDigitValue('F'), 15);
  EXPECT_EQ(zq::UpperHexDigitValue('f'), -1);
  EXPECT_EQ(zq::HexDigitValue('f'), 15);
  EXPECT_EQ(zq::HexDigitValue('G'), -1);
}

}  // namespace

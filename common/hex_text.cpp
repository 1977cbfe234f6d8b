/*
 * Formats 16-bit values as fixed-width hexadecimal text.
 */
#include "common/hex_text.h"

namespace zq {

void PutHexText(char* out, uint16_t value, int digits) {
  // Fills from the right: 0x181E with 2 digits writes 'E', then '1', and drops the rest.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = HexDigit(value);
    value >>= 4;
  }
}

std::string HexText(uint16_t value, int digits) {
  if (digits < 1) digits = 1;
  if (digits > 4) digits = 4;
  std::string text(static_cast<size_t>(digits), '0');
  PutHexText(text.data(), value, digits);
  return text;
}

}  // namespace zq

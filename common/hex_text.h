#pragma once
// Hexadecimal text as every program of the tool set writes and reads it.
#include <cstdint>
#include <string>

namespace zq {

/// The last `digits` (1 to 4) of the four upper-case hexadecimal digits of `value`.
std::string HexText(uint16_t value, int digits);

/// Writes the last `digits` hexadecimal digits of `value` to `out` (no terminator).
void PutHexText(char* out, uint16_t value, int digits);

/// The upper-case digit for 0 to 15.
inline char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

/// The value of an upper-case hexadecimal digit, or -1 when `c` is none.
inline int UpperHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The value of a hexadecimal digit of either case, or -1 when `c` is none.
inline int HexDigitValue(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return UpperHexDigitValue(c);
}

}  // namespace zq

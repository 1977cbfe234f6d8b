/*
 * Turns what the user types into numbers and 16-bit addresses. ParseAddress takes either a plain
 * number or a symbol name with one optional offset, and leaves the digits of both to ParseNumber.
 * The results are written only on success.
 */
#include "disassembler/address_text.h"

#include "common/hex_text.h"

namespace zqdis {

bool ParseNumber(std::string_view text, uint32_t limit, uint32_t& value) {
  int base = 10;
  if (text.starts_with("$")) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // Rejects a bare prefix such as "$".
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int digit = base == 16 ? zq::HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is.
    if (v > limit) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseAddress(std::string_view text, const SymbolTable* names, uint16_t& value, std::string& error) {
  if (text.empty()) {
    error = "an address is missing";
    return false;
  }
  uint32_t number = 0;
  const char first = text[0];
  // A leading digit or $ decides for a number, so "$8000+1" is refused: offsets belong to names.
  if (first == '$' || (first >= '0' && first <= '9')) {
    if (!ParseNumber(text, 0xFFFF, number)) {
      error = "not an address: " + std::string(text);
      return false;
    }
    value = static_cast<uint16_t>(number);
    return true;
  }
  const size_t sign = text.find_first_of("+-");
  const std::string_view name = text.substr(0, sign);
  const Symbol* symbol = names != nullptr ? names->ForName(name) : nullptr;
  if (symbol == nullptr) {
    error = "unknown name: " + std::string(name);
    return false;
  }
  int64_t result = symbol->value;
  if (sign != std::string_view::npos) {
    if (!ParseNumber(text.substr(sign + 1), 0xFFFF, number)) {
      error = "not an offset: " + std::string(text.substr(sign + 1));
      return false;
    }
    // Widened before negating, so a name at 5 with "-$10" gives -11, which the range check below
    // refuses instead of wrapping.
    result += text[sign] == '+' ? number : -static_cast<int64_t>(number);
  }
  if (result < 0 || result > 0xFFFF) {
    error = "beyond $0000-$FFFF: " + std::string(text);
    return false;
  }
  value = static_cast<uint16_t>(result);
  return true;
}

}  // namespace zqdis

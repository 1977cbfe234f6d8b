#pragma once
// Addresses as users type them: $hex, 0xhex, decimal, a name, name+offset
// or name-offset.
#include <cstdint>
#include <string>
#include <string_view>

#include "disassembler/symbol_file.h"

namespace zqdis {

/// The value of `text`, names looked up in `names` (may be nullptr). Fails
/// with a one-line message for a bad number, an unknown name or a value
/// beyond $FFFF.
bool ParseAddress(std::string_view text, const SymbolTable* names, uint16_t& value, std::string& error);

/// A number alone ($hex, 0xhex or decimal) up to `limit`.
bool ParseNumber(std::string_view text, uint32_t limit, uint32_t& value);

}  // namespace zqdis

#pragma once
// Expressions as the user types them in conditions and the watch panel:
// zqtran's rules (16-bit, wrapping; $hex, %binary, decimal, 'c and "cc
// characters; + - * / with * and / binding tighter; parentheses; a sign may
// open a term) over registers (A B D X Y SP PC CCR) and symbols, with the
// byte at an address as [ADDR], and comparisons = <> < > <= >= joined by
// && and || for conditions (true is 1, false 0).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chip/chip.h"
#include "disassembler/symbol_file.h"

namespace zqdbg {

struct ExpressionContext {
  const zqsim::Registers* registers = nullptr;  // nullptr: no register names
  const zqdis::SymbolTable* names = nullptr;
  std::function<uint8_t(uint16_t)> peek;        // [ADDR]; empty: refused
};

/// The value of `text`; false with a one-line `error` naming what is wrong.
bool EvaluateExpression(std::string_view text, const ExpressionContext& context, uint16_t& value,
                        std::string& error);

}  // namespace zqdbg

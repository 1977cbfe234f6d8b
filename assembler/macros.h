#pragma once
// Macros. For now a macro directive only opens a definition whose lines are
// skipped up to the macro-end directive; bodies are not stored, so a call of a
// name that is no operation reports errors 260 and 238.
#include <cstdint>

namespace zq {

struct Assembly;

struct MacroState {
  bool MacroDefinitionMode = false;
  uint16_t ArgumentCount = 0;  // NARG
};

/// The macro directive (class 108).
void ClassMacro(Assembly& assembly, int operandStart);
/// The macro-end directive (class 103).
void ClassMacroEnd(Assembly& assembly, int operandStart);

}  // namespace zq

#pragma once
// Conditional assembly: blocks opened by the conditional directives and closed by
// the conditional-end directive switch the assembly and the listing of the lines
// between them, nested up to 31 deep.
#include <array>
#include <cstdint>

namespace zq {

struct Assembly;

constexpr int kConditionalLevels = 31;

struct ConditionalState {
  int ConditionalLevel = 0;
  std::array<bool, kConditionalLevels + 1> AssemblyStack{};
  std::array<bool, kConditionalLevels + 1> ListingStack{};
};

/// The start of a pass: level 0 with assembly and listing on.
void ResetConditionals(Assembly& assembly);
/// The end of every statement: AssemblyEnabled and ListingEnabled from the current level.
void ReloadLineSwitches(Assembly& assembly);

/// Opens a block whose lines are assembled when `condition` holds (error 272
/// and a fresh state beyond 31 levels); inside a macro definition only counts it.
void PushConditional(Assembly& assembly, bool condition);
/// The wildcard comparison of the two texts of the operand at `operandStart`
/// ('?' any one character, '@' any run); false for texts it cannot bring into step.
bool MatchTexts(Assembly& assembly, int operandStart);

/// The conditional directives (classes 117 to 123).
void ConditionalDirective(Assembly& assembly, int statementClass, int operandStart);
/// The conditional-end directive (class 116); error 270 without an open block.
void ClassConditionalEnd(Assembly& assembly, int operandStart);

/// Records an error whatever the assembly state of the line is: the errors that
/// tell of an unclosed block or source are due most of all inside a false block.
void ReportErrorWhateverAssembly(Assembly& assembly, int number, int line, int column);

}  // namespace zq

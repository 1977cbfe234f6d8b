#pragma once
// Conditional assembly: the levels that switch assembly and listing of the lines
// between a conditional directive and its end. Only level 0 is in place yet:
// the conditional directives are accepted and change nothing.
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
/// The conditional directives (classes 116 to 123).
void ConditionalDirective(Assembly& assembly, int operandStart);

}  // namespace zq

#include "assembler/conditionals.h"

#include "assembler/assembly.h"

namespace zq {

void ResetConditionals(Assembly& a) {
  ConditionalState& c = a.Conditionals;
  c.ConditionalLevel = 0;
  c.AssemblyStack[0] = true;
  c.ListingStack[0] = true;
}

void ReloadLineSwitches(Assembly& a) {
  const ConditionalState& c = a.Conditionals;
  const size_t level = static_cast<size_t>(c.ConditionalLevel);
  a.Run.ListingEnabled = c.ListingStack[level];
  a.Run.AssemblyEnabled = c.AssemblyStack[level];
}

// Only level 0 is in place: the directives are accepted and open no block.
void ConditionalDirective(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = operandStart;
  SkipUntil(a.Line(), st.OperandEnd, kBlankSet);
}

}  // namespace zq

#include "assembler/macros.h"

#include "assembler/assembly.h"

namespace zq {

// The definition is only opened and closed: its lines are listed but not
// carried out, and the body is not kept, so the name stays an ordinary label.
void ClassMacro(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = operandStart;
  SkipUntil(a.Line(), st.OperandEnd, kBlankSet);
  if (a.Macros.MacroDefinitionMode) {
    ReportError(a, kErrorNestedMacroDefinition, a.Source.LineNumber, 11);
  } else if (st.FromMacroExpansion) {
    ReportError(a, kErrorNotMacro, a.Source.LineNumber, 11);
  } else if (!st.LabelPresent) {
    ReportError(a, kErrorNoLabel, a.Source.LineNumber, 1);
  } else if (st.LabelNewlyDefined) {
    a.Macros.MacroDefinitionMode = true;
  }
}

void ClassMacroEnd(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = operandStart;
  SkipUntil(a.Line(), st.OperandEnd, kBlankSet);
  if (!a.Macros.MacroDefinitionMode) {
    ReportError(a, kErrorNotMacro, a.Source.LineNumber, 11);
    return;
  }
  if (a.Conditionals.ConditionalLevel > 0) {
    ReportError(a, kErrorOpenConditional, a.Source.LineNumber, 0);
    a.Conditionals.ConditionalLevel = 0;
  }
  a.Macros.MacroDefinitionMode = false;
  a.Run.AssemblyEnabled = false;  // for the rest of this line
}

}  // namespace zq

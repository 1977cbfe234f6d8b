#include "assembler/conditionals.h"

#include "assembler/assembly.h"

namespace zq {
namespace {

void SetLevel(ConditionalState& c, int level, bool assembly, bool listing) {
  c.AssemblyStack[static_cast<size_t>(level)] = assembly;
  c.ListingStack[static_cast<size_t>(level)] = listing;
}

// Only errors recorded while this line was processed count, not those of the
// lines before it.
bool LineHasRecordedError(const Assembly& a) { return a.Errors.ErrorListLength > a.Source.LineErrorStart; }

bool ContainsWildcard(const SourceLine& line, int first, int end) {
  for (int k = first; k < end; ++k) {
    if (line.At(k) == '@' || line.At(k) == '?') return true;
  }
  return false;
}

// The value of a numeric conditional, compared as a signed number.
bool NumericCondition(Assembly& a, int statementClass, int operandStart) {
  a.Expr.ForwardReferenceForbidden = true;
  int p = operandStart;
  const auto value = static_cast<int16_t>(Expression(a, p, kCommaBlankSet));
  switch (statementClass) {
    case kClassIfZero: return value == 0;
    case kClassIfNonZero: return value != 0;
    case kClassIfPositive: return value > 0;
    default: return value < 0;  // kClassIfNegative
  }
}

}  // namespace

void ResetConditionals(Assembly& a) {
  ConditionalState& c = a.Conditionals;
  c.ConditionalLevel = 0;
  SetLevel(c, 0, true, true);
}

void ReloadLineSwitches(Assembly& a) {
  const ConditionalState& c = a.Conditionals;
  const size_t level = static_cast<size_t>(c.ConditionalLevel);
  a.Run.ListingEnabled = c.ListingStack[level];
  a.Run.AssemblyEnabled = c.AssemblyStack[level];
}

void ReportErrorWhateverAssembly(Assembly& a, int number, int line, int column) {
  const bool assembling = a.Run.AssemblyEnabled;
  a.Run.AssemblyEnabled = true;
  ReportError(a, number, line, column);
  a.Run.AssemblyEnabled = assembling;
}

void PushConditional(Assembly& a, bool condition) {
  ConditionalState& c = a.Conditionals;
  if (c.ConditionalLevel >= kConditionalLevels) {
    // The block would go past the stacks: the state starts afresh with one
    // false block open. Inside a false block the report would be lost too.
    ReportErrorWhateverAssembly(a, kErrorConditionalDepth, a.Source.LineNumber, 0);
    SetLevel(c, 0, true, true);
    c.ConditionalLevel = 1;
    SetLevel(c, 1, false, false);
    a.Run.ListingEnabled = true;
  } else {
    ++c.ConditionalLevel;
    if (a.Macros.MacroDefinitionMode) {
      // Only counted, so that each conditional-end of the body finds its block.
      SetLevel(c, c.ConditionalLevel, false, c.ListingStack[static_cast<size_t>(c.ConditionalLevel - 1)]);
    } else {
      a.Run.ListingEnabled = false;
      SetLevel(c, c.ConditionalLevel, condition, condition);
    }
  }
  a.Run.AssemblyEnabled = false;
}

// Walks both texts in step; '@' in either text lets that side wait until the
// characters agree again. Followed literally, two texts that wait at once on
// different characters (@AX,@BY), or a first text that runs off the line while
// the second waits, would be compared for ever: such texts do not match.
bool MatchTexts(Assembly& a, int operandStart) {
  const SourceLine& line = a.Line();
  int separator = operandStart;
  while (separator <= line.LineLength && line.At(separator) != ',' && line.At(separator) != ' ') ++separator;
  int secondEnd = separator + 1;  // the blank after the second text
  while (secondEnd <= line.LineLength && line.At(secondEnd) != ' ') ++secondEnd;
  const int last = secondEnd - 1;
  bool match = ContainsWildcard(line, operandStart, separator) || ContainsWildcard(line, separator + 1, secondEnd) ||
               separator - operandStart == secondEnd - separator - 1;
  int i = operandStart;
  int j = separator;
  bool skip1 = false;
  bool skip2 = false;
  while (j < last && match) {
    const int iBefore = i;
    const int jBefore = j;
    if (!skip2) ++j;
    if (line.At(i) == '@') {
      ++i;
      skip1 = true;
    }
    if (line.At(j) == '@') {
      ++j;
      skip2 = true;
    }
    if ((skip1 || skip2) && line.At(i) == line.At(j)) skip1 = skip2 = false;
    if (!skip1 && !skip2 && line.At(i) != '?' && line.At(j) != '?') match = line.At(i) == line.At(j);
    if (!skip1) ++i;
    if (skip1 && skip2 && i == iBefore && j == jBefore) return false;
    if (skip2 && !skip1 && i > line.LineLength + 1) return false;
  }
  return match;
}

void ConditionalDirective(Assembly& a, int statementClass, int operandStart) {
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  bool condition = false;
  if (a.Run.AssemblyEnabled) {
    if (statementClass == kClassIfMatch || statementClass == kClassIfNoMatch) {
      condition = MatchTexts(a, operandStart) == (statementClass == kClassIfMatch);
    } else if (!a.Macros.MacroDefinitionMode) {
      condition = NumericCondition(a, statementClass, operandStart);
    }
    if (LineHasRecordedError(a)) condition = false;
  }
  PushConditional(a, condition);
  st.OperandEnd = operandStart;
  SkipUntil(a.Line(), st.OperandEnd, kBlankSet);
}

void ClassConditionalEnd(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = operandStart;
  SkipUntil(a.Line(), st.OperandEnd, kBlankSet);
  ConditionalState& c = a.Conditionals;
  // Reported before the line's assembly is switched off, which would drop it.
  if (c.ConditionalLevel == 0) {
    ReportError(a, kErrorNoConditional, a.Source.LineNumber, 11);
  } else {
    --c.ConditionalLevel;
  }
  a.Run.AssemblyEnabled = false;
  if (!a.Macros.MacroDefinitionMode) a.Run.ListingEnabled = false;
}

}  // namespace zq

/*
 * Turns error numbers and listing columns into one-line messages that point into the source text.
 * OriginOfCurrentLine has to run while the faulty line is still the current one, because it reads
 * the live include level, line counters and field starts. WriteErrorLines reads only the stored
 * lists, pairing ErrorList and Origins by index, so it can run after the lines are gone.
 */
#include "assembler/error_texts.h"

#include <array>
#include <cstdio>

#include "assembler/assembly.h"

namespace zq {
namespace {

struct ShortText {
  int16_t Number;
  std::string_view Text;
};

// The size must follow the number of rows: an extra row does not compile, while a missing one
// would leave an entry with number 0 and an empty text.
constexpr std::array<ShortText, 26> kShortTexts = {{
    {kErrorMalformedTerm, "malformed term in an expression"},
    {kErrorBadLabelStart, "a label must begin with a letter, '_' or '.'"},
    {kErrorNoLabel, "this directive needs a label"},
    {kErrorNoEnd, "no end directive"},
    {kErrorMalformedOperand, "malformed operand"},
    {kErrorModeNotAvailable, "addressing mode not available for this instruction"},
    {kErrorForwardReference, "value must be known here: symbol defined later or not at all"},
    {kErrorBadIndex, "index register expected, or bit address beyond a byte"},
    {kErrorDuplicateLabel, "label already defined on another line"},
    {kErrorUndefinedTerm, "empty term or undefined symbol"},
    {kErrorUnknownOperation, "unknown operation or option"},
    {kErrorBranchRange, "branch target out of range"},
    {kErrorByteRange, "value does not fit in a byte"},
    {kErrorAddressRange, "direct address or index offset does not fit in a byte"},
    {kErrorDivisionByZero, "division by zero"},
    {kErrorNotMacro, "not a macro, or macro directive out of place"},
    {kErrorNestedMacroDefinition, "macro directive inside a macro definition"},
    {kErrorMacroBeforeDefinition, "macro called before its definition"},
    {kErrorNoConditional, "conditional end without an open conditional block"},
    {kErrorOpenConditional, "conditional block still open"},
    {kErrorConditionalDepth, "conditional blocks nested too deep"},
    {kErrorNoIncludeName, "include directive without a file name"},
    {kErrorLimitReached, "too many errors, assembly aborted"},
    {kErrorSymbolTableFull, "symbol table full, assembly aborted"},
    {kErrorMacroBufferFull, "macro buffer full"},
    {kErrorIncludeDepth, "include files nested too deep, or malformed macro string variable"},
}};

constexpr std::string_view kCommandLine = "<command line>";

// The listing column counts in the rearranged fields: label from 1, operation
// from 11, operand from 21. A column beyond the text (the include directive's 19
// with no name after it) points at the blank that ends the line.
int SourceColumnOf(const Assembly& a, int column) {
  const StatementState& st = a.Statement;
  int position = 0;
  // Undoes the rearrangement by the distance from the field's start: column 26 is the sixth
  // character of the operand, so with OperandStart 16 it becomes position 21.
  if (column >= 21) {
    position = st.OperandStart + column - 21;
  } else if (column >= 11) {
    position = st.OperationStart + column - 11;
  } else {
    position = st.LabelStart + column - 1;
  }
  const int length = a.Line().LineLength;
  if (position > length) position = length;
  // 0 means that no column is known, and WriteErrorLines then leaves the column out.
  return position < 1 ? 0 : position;
}

}  // namespace

// An unlisted number still gets a text, so no message line ends empty. The returned view refers to
// a string literal and stays valid.
std::string_view ErrorShortText(int number) {
  for (const ShortText& entry : kShortTexts) {
    if (entry.Number == number) return entry.Text;
  }
  return "error";
}

ErrorOrigin OriginOfCurrentLine(const Assembly& a, int column) {
  ErrorOrigin origin;
  if (a.Run.PassNumber == 0) {
    // The option text stands in the line buffer, its first character at the operand.
    origin.File = kCommandLine;
    origin.FileLine = 1;
  } else {
    // The include level picks both the name and the line counter, so an error in an included file
    // names that file and not the one including it.
    const size_t level = static_cast<size_t>(a.Source.IncludeLevel);
    origin.File = a.Source.OpenedFileNames[level];
    origin.FileLine = a.Source.FileLineNumbers[level];
  }
  // The text of an expanded macro line is not in the file: the call line is.
  if (column > 0 && !a.Statement.FromMacroExpansion)
    origin.SourceColumn = static_cast<int16_t>(SourceColumnOf(a, column));
  return origin;
}

// A line reads like "A.ASC:12:21: error 213: addressing mode not available for this instruction".
// Without a positive SourceColumn, as for expanded macro lines, the second number is missing.
void WriteErrorLines(const Assembly& a, std::ostream& out) {
  const ErrorState& errors = a.Errors;
  for (size_t i = 0; i < errors.ErrorListLength; ++i) {
    const ErrorRecord& record = errors.ErrorList[i];
    if (record.Number == 0) continue;  // the pass separator
    const ErrorOrigin& origin = errors.Origins[i];
    out << origin.File << ':' << origin.FileLine;
    if (origin.SourceColumn > 0) out << ':' << origin.SourceColumn;
    char number[8];
    std::snprintf(number, sizeof number, "%03d", record.Number);
    out << ": error " << number << ": " << ErrorShortText(record.Number) << '\n';
  }
}

}  // namespace zq

/*
 * Carries out the assembler's directives: CarryOutDirective picks a handler by statement class and
 * passes it the position where the operand starts. The handlers share the Assembly record, reading
 * the current line and leaving length, code text, listing flags and operand end in its Statement;
 * other effects go to the symbol table, location counter, listing or conditional state. Whatever
 * moves addresses is worked out in both passes, so that pass 2 meets the layout of pass 1, while
 * effects on the listing wait for pass 2. Several handlers do nothing while assembly is disabled,
 * but ClassEnd and ClassName do not test for it.
 */
#include "assembler/directives.h"

#include <algorithm>

#include "assembler/assembly.h"
#include "assembler/conditionals.h"
#include "assembler/encoder.h"
#include "assembler/macros.h"
#include "common/hex_text.h"

namespace zq {
namespace {

constexpr CharSet kCommaSet = MakeCharSet(",");
constexpr uint16_t kMinimumPageLength = 10;

// The option directive's names; entry 0 and the last one are never found.
constexpr std::array<std::string_view, 11> kOptionTable = {
    "     ", "CL   ", "CRE  ", "L    ", "MC   ", "MD   ", "MEX  ", "NO   ", "P    ", "S    ", "~~~~~"};
// Each value is the index of its name in kOptionTable (CL 1, NO 7, S 9). The table is searched as
// a sorted one, so a name inserted there shifts the numbers here too.
enum OptionSlot : uint16_t { kOptionCl = 1, kOptionCre, kOptionL, kOptionMc, kOptionMd, kOptionMex, kOptionNo,
                             kOptionP, kOptionS };

uint16_t FindOption(std::string_view text) {
  // A slot beyond the table reads as entry 0, so no probe can index outside the array.
  return SortedSearch(SearchKind::OptionKeyword, text, 1, 10,
                      [](uint16_t slot) { return kOptionTable[slot < kOptionTable.size() ? slot : 0]; });
}

int NextBlankAfter(const SourceLine& line, int position) {
  SkipUntil(line, position, kBlankSet);
  return position;
}

// Resets the length first, so the four digits replace earlier code text instead of following it.
void SetCodeTextValue(Assembly& a, uint16_t value) {
  a.Statement.CodeTextLength = 0;
  AppendCodeText(a, value, 4);
}

// Directives without code that still show a value in the listing.
void PrepareValueListing(Assembly& a) {
  a.Statement.NoAddressFlag = true;
  a.Statement.AppendCodeFlag = false;
  a.Listing.ListMarker = 'A';
}

// The label's entry, found by the pass's own search.
uint16_t LabelEntry(Assembly& a) {
  const StatementState& st = a.Statement;
  return FindSymbol(a, st.LabelStart, st.LabelEnd);
}

}  // namespace

// The operand is "count,value". Pass 1 reads only the count, which is all it needs to place the
// statements that follow.
void ClassFill(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  a.Expr.ForwardReferenceForbidden = true;
  int p = operandStart;
  const uint16_t count = Expression(a, p, kCommaSet);
  st.StatementLength = count;
  st.OperandEnd = p;
  if (a.Run.PassNumber != 2) return;
  SetCodeTextValue(a, count);
  // Only the count must be known early, because it moves later addresses; the value may name a
  // symbol defined further on.
  a.Expr.ForwardReferenceForbidden = false;
  ++p;  // over the ','
  const uint16_t value = Expression(a, p, kBlankSet);
  st.OperandEnd = p;
  // The value's low byte goes behind the four count digits: count 3 and value 18 show as 000312.
  PutHexText(st.CodeText.data() + 4, static_cast<uint8_t>(value), 2);
  st.CodeTextLength = 6;
  // Option "T" writes no S-records, and these bytes bypass the statement's output.
  if (!a.Options.TextMode) {
    for (unsigned i = 0; i < count; ++i) AppendRecordByte(a, st.CodeText[4], st.CodeText[5]);
  }
  // The text is for the listing only: it starts with the count, which must not go out as code.
  st.AppendCodeFlag = false;
}

void ClassEnd(Assembly& a, int operandStart) {
  // Set in both passes and even when assembly is disabled; pass 1 reports a missing end if this
  // stays false.
  a.Run.EndSeen = true;
  StatementState& st = a.Statement;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  if (a.Run.PassNumber != 2) return;
  // An end inside a false block is where the open block is reported most of all.
  if (a.Conditionals.ConditionalLevel > 0)
    ReportErrorWhateverAssembly(a, kErrorOpenConditional, a.Source.LineNumber, 0);
  // The start address is optional, and is evaluated in pass 2, when symbols defined anywhere in
  // the source have their values.
  if (operandStart < a.Line().LineLength) {
    int p = operandStart;
    SetStartAddress(a, Expression(a, p, kBlankSet));
    st.OperandEnd = p;
  }
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.ContiguousFlag = false;
}

// Pass 1 stores the value in the label's existing entry; pass 2 evaluates the operand again just
// to show it and leaves the table alone.
void ClassEquate(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  if (!st.LabelPresent) ReportError(a, kErrorNoLabel, a.Source.LineNumber, 1);
  int p = operandStart;
  if (a.Run.PassNumber == 1) {
    // A label that was defined before is not touched here, so a second equate cannot overwrite the
    // first value.
    if (st.LabelPresent && st.LabelNewlyDefined) {
      const uint16_t index = LabelEntry(a);
      const uint16_t value = Expression(a, p, kBlankSet);
      if (index > 0) {
        a.Symbols.SymbolTable[index].Line = a.Source.LineNumber;
        a.Symbols.SymbolTable[index].Value = value;
      }
    }
    st.OperandEnd = p;
    return;
  }
  a.Expr.ForwardReferenceForbidden = true;
  PrepareValueListing(a);
  const uint16_t value = Expression(a, p, kBlankSet);
  st.OperandEnd = p;
  SetCodeTextValue(a, value);
}

// Appends one element per comma-separated item. An empty item counts as zero: "1,,3" with 2 digits
// gives 010003 and a length of 3.
void DataConstants(Assembly& a, int digits, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  int p = operandStart;
  if (a.Line().At(p) == '#') ++p;
  for (;;) {
    const int elementStart = p;
    uint16_t value = 0;
    char stop = ',';
    if (a.Line().At(p) != ',') {
      value = Expression(a, p, kCommaBlankSet);
      stop = a.Line().At(p);
    }
    if (digits == 2) CheckByteRange(a, kErrorByteRange, value, ColumnOf(a, elementStart));
    AppendCodeText(a, value, digits);
    // Full code text ends the list just as a blank does, and the length below counts only what was
    // stored.
    if (st.CodeTextLength >= kCodeTextCapacity || stop == ' ') break;
    ++p;  // over the ','
  }
  st.OperandEnd = p;
  st.StatementLength = static_cast<uint16_t>(st.CodeTextLength / 2);
}

void ClassString(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  const SourceLine& line = a.Line();
  const char delimiter = line.At(operandStart);
  int p = operandStart;
  // Looks one character ahead, so p rests on the last character taken. With 'AB' starting at
  // position 10, p stops at 12, the closing delimiter is at 13 and the operand ends at 14.
  while (st.CodeTextLength < kCodeTextCapacity && p < line.LineLength && line.At(p + 1) != delimiter) {
    ++p;
    AppendCodeText(a, static_cast<uint8_t>(line.At(p)), 2);
  }
  st.StatementLength = static_cast<uint16_t>(st.CodeTextLength / 2);
  st.OperandEnd = p + 2;
}

void ClassName(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.AppendCodeFlag = false;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  // The name is stored in pass 1, so it is already there when pass 2 begins.
  if (a.Run.PassNumber == 1) {
    SetHeaderName(a, a.Line().Span(operandStart, st.OperandEnd));
  } else {
    st.NoAddressFlag = true;
  }
}

void ClassOption(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  const SourceLine& line = a.Line();
  st.OperandEnd = NextBlankAfter(line, operandStart);
  if (a.Run.PassNumber != 2 || !a.Run.AssemblyEnabled) return;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  bool value = true;
  int nameStart = operandStart;
  // "NO" is a prefix, not an option of its own: "NOL" becomes value false with the name "L".
  if (FindOption(line.Span(operandStart, operandStart + 2)) == kOptionNo) {
    value = false;
    nameStart += 2;
  }
  int nameEnd = nameStart - 1;
  SkipUntil(line, nameEnd, kBlankSet.With('='));
  // Keeps the span below from running backwards.
  if (nameEnd < nameStart) nameEnd = nameStart;
  switch (FindOption(line.Span(nameStart, nameEnd))) {
    // Accepted names without effect here; without these cases they would be reported as unknown.
    case kOptionCl:
    case kOptionCre:
    case kOptionMc:
    case kOptionMd:
    case kOptionMex:
      break;
    case kOptionL: {
      ConditionalState& c = a.Conditionals;
      const size_t level = static_cast<size_t>(c.ConditionalLevel);
      // Switched off for either form of the option; the wanted state is kept per conditional
      // level, and a level that is not being assembled cannot have its listing turned on.
      a.Run.ListingEnabled = false;
      c.ListingStack[level] = value && c.AssemblyStack[level];
      break;
    }
    case kOptionP:
      if (line.At(nameEnd) == '=') {
        int p = nameEnd + 1;
        const uint16_t length = Expression(a, p, kBlankSet);
        // Short pages are raised to the minimum: "P=4" gives 10, "P=60" stays 60.
        a.Listing.PageLength = std::max(length, kMinimumPageLength);
        st.OperandEnd = p;
      } else {
        ReportError(a, kErrorUnknownOperation, a.Source.LineNumber, 21);
      }
      break;
    case kOptionS:
      a.Run.SymbolListingWanted = value;
      break;
    default:
      ReportError(a, kErrorUnknownOperation, a.Source.LineNumber, 21);
      break;
  }
}

void ClassOrigin(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  int p = operandStart;
  // Set in both passes, since labels after it take their addresses from this counter.
  a.Run.LocationCounter = Expression(a, p, kBlankSet);
  st.OperandEnd = p;
  if (a.Run.PassNumber != 2) return;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.ContiguousFlag = false;
  SetCodeTextValue(a, a.Run.LocationCounter);
}

void ClassPage(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  if (a.Run.PassNumber != 2 || !a.Run.AssemblyEnabled) return;
  // Only a request is left here; nothing is written to the listing by this handler.
  a.Listing.PageEjectPending = true;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
}

void ClassReserve(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  // Forbidden in pass 1 too: the length moves every later address, so it cannot wait for a symbol
  // defined further on.
  a.Expr.ForwardReferenceForbidden = true;
  int p = operandStart;
  st.StatementLength = Expression(a, p, kBlankSet);
  st.OperandEnd = p;
  if (a.Run.PassNumber != 2) return;
  st.ContiguousFlag = false;
  st.AppendCodeFlag = false;
  // Shows the number of bytes reserved, not their contents, which is why AppendCodeFlag is off.
  SetCodeTextValue(a, st.StatementLength);
  a.Listing.ListMarker = 'P';
}

// Unlike ClassEquate, stores the value again in both passes, so that each pass sees the value in
// force at that point of the source.
void ClassSet(Assembly& a, int operandStart) {
  if (!a.Run.AssemblyEnabled) return;
  StatementState& st = a.Statement;
  const bool pass2 = a.Run.PassNumber == 2;
  if (pass2) a.Expr.ForwardReferenceForbidden = true;
  int p = operandStart;
  uint16_t value = 0;
  if (!st.LabelPresent) {
    ReportError(a, kErrorNoLabel, a.Source.LineNumber, 1);
    if (pass2) value = Expression(a, p, kBlankSet);
  } else if (kNameStartSet.Contains(a.Line().At(st.LabelStart))) {
    const uint16_t index = LabelEntry(a);
    // The line first, so that "COUNT SET COUNT+1" finds its own symbol known.
    if (index > 0) a.Symbols.SymbolTable[index].Line = a.Source.LineNumber;
    // Evaluated before the new value is stored, so the operand still sees the old one: with COUNT
    // at 1, "COUNT SET COUNT+1" stores 2.
    value = Expression(a, p, kBlankSet);
    if (index > 0) a.Symbols.SymbolTable[index].Value = value;
  }
  st.OperandEnd = p;
  if (!pass2) return;
  PrepareValueListing(a);
  SetCodeTextValue(a, value);
}

void ClassSpace(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  if (a.Run.PassNumber != 2 || !a.Run.AssemblyEnabled) return;
  int p = operandStart;
  // Reads just the first item, since a comma ends the expression as well as a blank.
  a.Listing.SpaceLineCount = Expression(a, p, kCommaBlankSet);
  st.OperandEnd = p;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
}

// A new statement class needs its case here; otherwise the default returns false and no handler
// runs.
bool CarryOutDirective(Assembly& a, StatementClass statementClass, int operandStart) {
  switch (statementClass) {
    case kClassFill: ClassFill(a, operandStart); return true;
    case kClassEnd: ClassEnd(a, operandStart); return true;
    case kClassMacroEnd: ClassMacroEnd(a, operandStart); return true;
    case kClassEquate: ClassEquate(a, operandStart); return true;
    case kClassByteConstants: DataConstants(a, 2, operandStart); return true;
    case kClassString: ClassString(a, operandStart); return true;
    case kClassWordConstants: DataConstants(a, 4, operandStart); return true;
    case kClassMacro: ClassMacro(a, operandStart); return true;
    case kClassName: ClassName(a, operandStart); return true;
    case kClassOption: ClassOption(a, operandStart); return true;
    case kClassOrigin: ClassOrigin(a, operandStart); return true;
    case kClassPage: ClassPage(a, operandStart); return true;
    case kClassReserve: ClassReserve(a, operandStart); return true;
    case kClassSet: ClassSet(a, operandStart); return true;
    case kClassSpace: ClassSpace(a, operandStart); return true;
    case kClassConditionalEnd: ClassConditionalEnd(a, operandStart); return true;
    // The six conditions share one handler, which gets the class as well to tell them apart.
    case kClassIfMatch:
    case kClassIfNoMatch:
    case kClassIfZero:
    case kClassIfNonZero:
    case kClassIfPositive:
    case kClassIfNegative: ConditionalDirective(a, statementClass, operandStart); return true;
    case kClassInclude: ProcessIncludeDirective(a, operandStart); return true;
    default: return false;
  }
}

}  // namespace zq

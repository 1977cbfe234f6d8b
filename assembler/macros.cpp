#include "assembler/macros.h"

#include <cstring>
#include <string_view>

#include "assembler/assembly.h"
#include "common/hex_text.h"

namespace zq {
namespace {

constexpr std::string_view kNestingAbort = "Macro calls nested too deep - assembly aborting";
constexpr std::string_view kExpansionAbort = "Macro expansions too long - assembly aborting";
// Error 323 tells of a malformed string variable escape as well.
constexpr int kErrorStringVariable = kErrorIncludeDepth;

bool IsMark(char c) { return c == kStoredLineEnd || c == kStoredBodyEnd; }

// A position outside the buffer reads as the end of a body, so that no walk
// through a body can leave it.
char BodyAt(const MacroState& m, int position) {
  return position >= 1 && position <= kMacroBufferSize ? m.MacroBuffer[static_cast<size_t>(position)]
                                                        : kStoredBodyEnd;
}

// A frame byte as a distance; 0 (the end of the frame) outside the buffer.
int FrameByte(const MacroState& m, int position) {
  return position >= 1 && position <= kMacroBufferSize ? static_cast<uint8_t>(m.MacroBuffer[static_cast<size_t>(position)])
                                                        : 0;
}

void PutByte(MacroState& m, int position, char c) {
  if (position >= 1 && position <= kMacroBufferSize) m.MacroBuffer[static_cast<size_t>(position)] = c;
}

// Moves a position of the store by `delta` unless the bodies and the frames would
// come within the gap of each other; a refused move is reported once, until the
// next macro-end, and leaves the position where it was.
bool MoveMacroPointer(Assembly& a, int& position, int delta) {
  MacroState& m = a.Macros;
  const int target = position + delta;
  const bool refused = (delta > 0 && position >= kMacroBufferSize) || (delta < 0 && position <= 0) ||
                       (delta > 0 && target > m.ExpansionPosition - kMacroAreaGap) ||
                       (delta < 0 && target < m.DefinitionWritePosition + kMacroAreaGap);
  if (!refused) {
    position = target;
    return true;
  }
  if (!m.MacroBufferFull) {
    // Also while a body stored inside a false block is being cut short.
    ReportErrorWhateverAssembly(a, kErrorMacroBufferFull, a.Source.LineNumber, 0);
    m.MacroBufferFull = true;
  }
  return false;
}

void StoreBodyChar(Assembly& a, char c) {
  PutByte(a.Macros, a.Macros.DefinitionWritePosition, c);
  MoveMacroPointer(a, a.Macros.DefinitionWritePosition, 1);
}

void PushFrameByte(Assembly& a, char c) {
  MoveMacroPointer(a, a.Macros.ExpansionPosition, -1);
  PutByte(a.Macros, a.Macros.ExpansionPosition, c);
}

int NextBlankAfter(const SourceLine& line, int position) {
  SkipUntil(line, position, kBlankSet);
  return position;
}

// What one escape produces, before it goes into the line.
struct Produced {
  std::array<char, kSourceLineCapacity> Text;  // only the first Length are read: not cleared for every escape
  int Length = 0;
  void Put(char c) {
    if (Length < static_cast<int>(Text.size())) Text[static_cast<size_t>(Length++)] = c;
  }
  void PutRange(const char* text, int length, int first, int last) {
    for (int k = first < 1 ? 1 : first; k <= last && k <= length; ++k) Put(text[k - 1]);
  }
};

// The expanded line keeps at most 133 characters, as a source line does; what
// an escape produces beyond them is dropped.
void AppendToLine(SourceLine& line, char c) {
  if (line.LineLength >= kSourceLineCapacity) {
    line.Cut = true;
    return;
  }
  // A frame cut short by a full store may hold distances: never a control
  // character in the line, as in every line read.
  if (c < 32 || c > 126) c = ' ';
  line.Text[static_cast<size_t>(++line.LineLength)] = c;
}

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// A symbol name or a number of an escape ends here; the braces and '=' end it
// too, so that "\N{1,LEN}" and "\$N=" name the symbols N and LEN.
// Tables rather than searches of a string: they are asked for every character.
constexpr CharSet kUniqueNameEndSet = MakeCharSet(" ,+-*/;:\\").With(kStoredLineEnd).With(kStoredBodyEnd);
constexpr CharSet kTermEndSet = kUniqueNameEndSet.With('{').With('}').With('=');
bool EndsTerm(char c) { return kTermEndSet.Contains(c); }
bool EndsUniqueName(char c) { return kUniqueNameEndSet.Contains(c); }

// The text of an escape, evaluated as an operand expression would be: it is put
// into the line buffer for that while the expanded line waits aside.
uint16_t EvaluateEscapeText(Assembly& a, const char* text, int length) {
  bool digits = length > 0;
  unsigned number = 0;
  for (int k = 0; k < length && digits; ++k) {
    digits = text[k] >= '0' && text[k] <= '9';
    number = (number * 10 + static_cast<unsigned>(text[k] - '0')) & 0xFFFF;
  }
  if (digits) return static_cast<uint16_t>(number);  // the common case needs no evaluation
  const SourceLine expanded = a.Line();
  const int operandStart = a.Statement.OperandStart;
  const uint8_t slot = a.Statement.NextOperandSlot;
  const ExpressionState expression = a.Expr;
  const size_t errorsBefore = a.Errors.ErrorListLength;
  a.Line().Assign(std::string_view(text, static_cast<size_t>(length)));
  a.Statement.OperandStart = 1;
  a.Expr.ForwardReferenceForbidden = true;
  int p = 1;
  const uint16_t value = Expression(a, p, kBlankSet);
  a.Line() = expanded;
  a.Statement.OperandStart = operandStart;
  a.Statement.NextOperandSlot = slot;
  a.Expr = expression;
  // The text stands in the body, not in the expanded line: no column to show.
  for (size_t k = errorsBefore; k < a.Errors.ErrorListLength; ++k) a.Errors.ErrorList[k].Column = 0;
  return value;
}

// One number of an escape: "~text~" (where the text stands in the argument
// text), a symbol, or a decimal number.
uint16_t ReadTerm(Assembly& a, int& position) {
  const MacroState& m = a.Macros;
  std::array<char, kSourceLineCapacity> text;  // only the first `length` are read
  int length = 0;
  auto take = [&] {
    if (length < static_cast<int>(text.size())) text[static_cast<size_t>(length++)] = BodyAt(m, position);
    ++position;
  };
  const char first = BodyAt(m, position);
  if (first == '~') {
    ++position;
    while (!IsMark(BodyAt(m, position)) && BodyAt(m, position) != '~') take();
    if (BodyAt(m, position) == '~') ++position;
    const std::string_view arguments(m.ArgumentText.data(), static_cast<size_t>(m.ArgumentTextLength));
    const size_t found = arguments.find(std::string_view(text.data(), static_cast<size_t>(length)));
    return found == std::string_view::npos ? 0 : static_cast<uint16_t>(found + 1);
  }
  if (kNameStartSet.Contains(first)) {
    while (!EndsTerm(BodyAt(m, position))) take();
  } else {
    while (!EndsTerm(BodyAt(m, position)) && BodyAt(m, position) < ':') take();
  }
  return EvaluateEscapeText(a, text.data(), length);
}

// Terms joined by '+' and '-'.
uint16_t ReadSum(Assembly& a, int& position) {
  uint16_t value = ReadTerm(a, position);
  for (char c = BodyAt(a.Macros, position); c == '+' || c == '-'; c = BodyAt(a.Macros, position)) {
    ++position;
    const uint16_t term = ReadTerm(a, position);
    value = static_cast<uint16_t>(c == '+' ? value + term : value - term);
  }
  return value;
}

struct Range {
  int First = 1;
  int Last = kDefaultRangeEnd;
};

// "{a,b}" or "{a}" after an escape; both taken modulo 256.
Range ReadRange(Assembly& a, int& position) {
  Range range;
  if (BodyAt(a.Macros, position) != '{') return range;
  ++position;
  range.First = ReadSum(a, position) & 0xFF;
  if (BodyAt(a.Macros, position) == ',') {
    ++position;
    range.Last = ReadSum(a, position) & 0xFF;
  }
  if (BodyAt(a.Macros, position) == '}') ++position;
  return range;
}

bool IsVariableNumber(uint16_t n) { return n >= 1 && n <= kMacroStringVariables; }

void AssignVariable(MacroState& m, int n, const char* text, int length) {
  MacroStringVariable& variable = m.MacroStringVariables[static_cast<size_t>(n)];
  variable.Length = length < kMacroStringLength ? length : kMacroStringLength;
  for (int k = 0; k < variable.Length; ++k) variable.Text[static_cast<size_t>(k)] = text[k];
}

// "\.name", optionally with an operator and an expression: the name and three
// hexadecimal digits of the call's unique number.
void UniqueLabelEscape(Assembly& a, int& position, Produced& out) {
  MacroState& m = a.Macros;
  ++position;  // onto the '.'
  out.Put('.');
  ++position;
  while (!EndsUniqueName(BodyAt(m, position))) out.Put(BodyAt(m, position++));
  if (m.UniqueLabelPending) {
    ++m.UniqueLabelCounter;
    m.CallUniqueLabel = static_cast<uint16_t>(m.UniqueLabelCounter);
    m.UniqueLabelPending = false;
  }
  uint16_t number = m.CallUniqueLabel;
  const char op = BodyAt(m, position);
  if (IsOneOf(op, "+-*/")) {
    ++position;
    std::array<char, kSourceLineCapacity> text{};
    int length = 0;
    for (char c = BodyAt(m, position); !IsMark(c) && c != ' ' && c != ','; c = BodyAt(m, ++position)) {
      if (length < static_cast<int>(text.size())) text[static_cast<size_t>(length++)] = c;
    }
    const uint16_t value = EvaluateEscapeText(a, text.data(), length);
    if (op == '+') number = static_cast<uint16_t>(number + value);
    if (op == '-') number = static_cast<uint16_t>(number - value);
    if (op == '*') number = static_cast<uint16_t>(static_cast<unsigned>(number) * value);
    if (op == '/') {
      if (value == 0) {
        ReportError(a, kErrorDivisionByZero, a.Source.LineNumber, 0);
      } else {
        number = static_cast<uint16_t>(number / value);
      }
    }
  }
  char digits[3];
  PutHexText(digits, number, 3);
  for (char c : digits) out.Put(c);
}

// "\$n=text": the rest of the body line into variable n, nothing into the line.
// "\$n=\..." leaves the '=' and the escape after it to the line and gives
// variable n what that escape produces.
void AssignmentEscape(Assembly& a, int& position) {
  MacroState& m = a.Macros;
  position += 2;
  const uint16_t n = ReadTerm(a, position);
  if (BodyAt(m, position) != '=') {
    ReportError(a, kErrorStringVariable, a.Source.LineNumber, 0);
    return;
  }
  if (!IsVariableNumber(n)) {
    ReportError(a, kErrorStringVariable, a.Source.LineNumber, 0);
    while (!IsMark(BodyAt(m, position))) ++position;  // the text that was to be kept
    return;
  }
  if (BodyAt(m, position + 1) == '\\') {
    m.PendingVariableAssignment = true;
    m.PendingVariable = n;
    return;
  }
  ++position;
  std::array<char, kSourceLineCapacity> text{};
  int length = 0;
  for (; !IsMark(BodyAt(m, position)); ++position) {
    if (length < static_cast<int>(text.size())) text[static_cast<size_t>(length++)] = BodyAt(m, position);
  }
  // Not the blank that ends every line read: "\$3=HELLO" keeps HELLO.
  if (length > 0 && text[static_cast<size_t>(length - 1)] == ' ') --length;
  if (a.Run.AssemblyEnabled) AssignVariable(m, n, text.data(), length);
}

// "\=$n": the text of variable n. Without the '$' only the "\=" is passed over.
void ReferenceEscape(Assembly& a, int& position, Produced& out) {
  const MacroState& m = a.Macros;
  if (BodyAt(m, position + 2) != '$') {
    ReportError(a, kErrorStringVariable, a.Source.LineNumber, 0);
    position += 2;
    return;
  }
  position += 3;
  const uint16_t n = ReadTerm(a, position);
  if (!IsVariableNumber(n)) {
    ReportError(a, kErrorStringVariable, a.Source.LineNumber, 0);
    return;
  }
  const MacroStringVariable& variable = m.MacroStringVariables[n];
  for (int k = 0; k < variable.Length; ++k) out.Put(variable.Text[static_cast<size_t>(k)]);
}

// "\\" with its range: the operand field of the call.
void ArgumentTextEscape(Assembly& a, int& position, Produced& out) {
  position += 2;
  const Range range = ReadRange(a, position);
  out.PutRange(a.Macros.ArgumentText.data(), a.Macros.ArgumentTextLength, range.First, range.Last);
}

// "\n" with its range: argument n of the call, from 0.
void ArgumentEscape(Assembly& a, int& position, Produced& out) {
  ++position;
  const uint16_t n = ReadTerm(a, position);
  const Range range = ReadRange(a, position);
  std::array<char, kSourceLineCapacity> argument;  // only the first `length` are read
  const int length = CopyMacroArgument(a, n, argument.data(), static_cast<int>(argument.size()));
  out.PutRange(argument.data(), length, range.First, range.Last);
}

// The escape at `position` (a '\'); the position moves past what it used, never
// past the mark that ends the line.
void ExpandEscape(Assembly& a, int& position) {
  MacroState& m = a.Macros;
  Produced out;
  bool mayFillPending = false;
  switch (BodyAt(m, position + 1)) {
    case '.': UniqueLabelEscape(a, position, out); break;
    case '\\': ArgumentTextEscape(a, position, out); break;
    case '$': AssignmentEscape(a, position); break;
    case '=':
      ReferenceEscape(a, position, out);
      mayFillPending = true;
      break;
    default:
      ArgumentEscape(a, position, out);
      mayFillPending = true;
      break;
  }
  for (int k = 0; k < out.Length; ++k) AppendToLine(a.Line(), out.Text[static_cast<size_t>(k)]);
  if (mayFillPending && out.Length > 0 && a.Run.AssemblyEnabled && m.PendingVariableAssignment) {
    AssignVariable(m, m.PendingVariable, out.Text.data(), out.Length);
    m.PendingVariableAssignment = false;
  }
}

// The call's operand field: the argument text, and each argument into a frame
// below the frames of the calls around it. Brackets keep blanks and commas
// inside one argument; the outermost '[' and ']' are not kept, parentheses are.
void StoreMacroArguments(Assembly& a, int p) {
  MacroState& m = a.Macros;
  const SourceLine& line = a.Line();
  const std::string_view text = line.Span(p, line.LineLength + 1);
  m.ArgumentTextLength = static_cast<int>(text.size() < m.ArgumentText.size() ? text.size() : m.ArgumentText.size());
  if (m.ArgumentTextLength > 0) std::memcpy(m.ArgumentText.data(), text.data(), static_cast<size_t>(m.ArgumentTextLength));
  const int frameTop = m.ExpansionPosition;
  m.ArgumentCount = 0;
  int lastLink = frameTop;
  int depth = 0;
  while (p <= line.LineLength && line.At(p) != ' ') {
    if (line.At(p) == '(' || line.At(p) == '[') {
      do {
        const char c = line.At(p);
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        const bool outerBracket = (depth == 1 && c == '[') || (depth == 0 && c == ']');
        if (!outerBracket) PushFrameByte(a, c);
        ++p;
      } while (p <= line.LineLength && !(depth == 0 && (line.At(p) == ' ' || line.At(p) == ',')));
    } else {
      while (p <= line.LineLength && line.At(p) != ' ' && line.At(p) != ',') PushFrameByte(a, line.At(p++));
    }
    if (line.At(p) == ',') ++p;
    MoveMacroPointer(a, m.ExpansionPosition, -1);
    PutByte(m, lastLink, static_cast<char>(lastLink - m.ExpansionPosition));
    lastLink = m.ExpansionPosition;
    ++m.ArgumentCount;
  }
  PutByte(m, m.ExpansionPosition, 0);
  MoveMacroPointer(a, m.ExpansionPosition, -1);
  PutByte(m, m.ExpansionPosition, static_cast<char>(frameTop - m.ExpansionPosition));
  MoveMacroPointer(a, m.ExpansionPosition, -1);
}

// The call line is listed before the lines it produces.
void ListMacroCallLine(Assembly& a, int operandStart) {
  if (a.Run.PassNumber != 2 || !(a.Run.ListingEnabled || a.Listing.LineHasError)) return;
  StatementState& st = a.Statement;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  st.CommentStart = st.OperandEnd;
  SkipWhile(a.Line(), st.CommentStart, kBlankSet);
  PutCodeHex(st.AddressText.data(), a.Run.LocationCounter, 4);
  a.Listing.StarMark = a.Options.TextMode;
  ListSourceLine(a);
  a.Listing.LineHasError = false;
}

}  // namespace

void StartMacroPass(Assembly& a) {
  MacroState& m = a.Macros;
  m.ExpansionPosition = kMacroBufferSize;
  m.FrameTop = kMacroBufferSize;
  m.MacroDefinitionMode = false;
  m.DefinitionLevel = 0;
  // A report of pass 1 inside a statement was not recorded: pass 2 reports again.
  m.MacroBufferFull = false;
  m.UniqueLabelCounter = -1;
  m.UniqueLabelPending = true;
  m.CallUniqueLabel = 0;
  m.MacroCallDepth = 0;
  m.RefusedCalls = 0;
  m.ExpandedLines = 0;
  // Both passes begin alike, so that both give NARG and the variables the same values.
  m.ArgumentCount = 0;
  m.ArgumentTextLength = 0;
  m.PendingVariableAssignment = false;
}

void StoreMacroLine(Assembly& a) {
  if (a.Run.PassNumber != 1) return;
  MacroState& m = a.Macros;
  const SourceLine& line = a.Line();
  m.StoredLineStart = m.DefinitionWritePosition;
  if (a.Debug.Active) NoteDebugBodyLine(a);
  for (int i = 1; i <= line.LineLength && line.At(i) != '!'; ++i) {
    const char c = line.At(i);
    StoreBodyChar(a, c);
    if (c == ' ') {
      while (i < line.LineLength && line.At(i + 1) == ' ') ++i;
    }
  }
  StoreBodyChar(a, kStoredLineEnd);
}

void ForgetStoredLine(Assembly& a) {
  if (a.Run.PassNumber == 1 && !a.Statement.FromMacroExpansion)
    a.Macros.DefinitionWritePosition = a.Macros.StoredLineStart;
}

void ClassMacro(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  MacroState& m = a.Macros;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  if (m.MacroDefinitionMode) {
    ReportError(a, kErrorNestedMacroDefinition, a.Source.LineNumber, 11);
  } else if (st.FromMacroExpansion) {
    ReportError(a, kErrorNotMacro, a.Source.LineNumber, 11);
  } else if (!st.LabelPresent) {
    ReportError(a, kErrorNoLabel, a.Source.LineNumber, 1);
  } else if (st.LabelNewlyDefined) {
    if (a.Run.PassNumber == 1) {
      const uint16_t index = FindSymbol(a, st.LabelStart, st.LabelEnd);
      if (index > 0) {
        a.Symbols.SymbolTable[index].Line = -a.Source.LineNumber;
        a.Symbols.SymbolTable[index].Value = static_cast<uint16_t>(m.DefinitionWritePosition);
      }
    }
    m.MacroDefinitionMode = true;
    m.DefinitionLevel = a.Conditionals.ConditionalLevel;
  }
}

void ClassMacroEnd(Assembly& a, int operandStart) {
  StatementState& st = a.Statement;
  MacroState& m = a.Macros;
  st.NoAddressFlag = true;
  st.AppendCodeFlag = false;
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  if (!m.MacroDefinitionMode) {
    ReportError(a, kErrorNotMacro, a.Source.LineNumber, 11);
    return;
  }
  if (a.Run.PassNumber == 1) {
    // The macro-end line itself was stored: the body ends where it began. A
    // line produced by an expansion was never stored.
    if (!st.FromMacroExpansion) m.DefinitionWritePosition = m.StoredLineStart;
    StoreBodyChar(a, kStoredBodyEnd);
  }
  // Only blocks opened inside the body count: a macro may be defined inside a
  // block, whose conditional-end follows the macro-end.
  ConditionalState& c = a.Conditionals;
  if (c.ConditionalLevel > m.DefinitionLevel) {
    ReportErrorWhateverAssembly(a, kErrorOpenConditional, a.Source.LineNumber, 0);
    c.ConditionalLevel = m.DefinitionLevel;
  }
  m.MacroBufferFull = false;
  m.MacroDefinitionMode = false;
  a.Run.AssemblyEnabled = false;  // for the rest of this line
}

bool MacroCallAllowed(Assembly& a) {
  MacroState& m = a.Macros;
  if (m.MacroCallDepth < kMacroCallDepthLimit) return true;
  // Counted in pass 1 too, where no error is recorded that could reach the limit.
  if (++m.RefusedCalls == kRefusedCallLimit) FatalMessage(a, kNestingAbort);
  return false;
}

int CopyMacroArgument(const Assembly& a, int n, char* out, int capacity) {
  const MacroState& m = a.Macros;
  int link = m.FrameTop;
  // A frame holds at most one argument for each character of a line.
  for (int k = 0; k <= kSourceLineCapacity + 1; ++k) {
    const int distance = FrameByte(m, link);
    if (distance == 0) return 0;
    if (k == n) {
      int length = 0;
      for (int q = link - 1; q > link - distance && q >= 1 && length < capacity; --q)
        out[length++] = m.MacroBuffer[static_cast<size_t>(q)];
      return length;
    }
    link -= distance;
  }
  return 0;
}

void FetchMacroLine(Assembly& a, int& position) {
  const MacroState& m = a.Macros;
  SourceLine& line = a.Line();
  line.LineLength = 0;
  line.Cut = false;
  a.Source.LineErrorStart = a.Errors.ErrorListLength;
  a.Statement.FromMacroExpansion = true;
  if (a.Debug.Active) NoteDebugBodyFetch(a, position);
  for (char c = BodyAt(m, position); !IsMark(c); c = BodyAt(m, position)) {
    if (c == '\\') {
      ExpandEscape(a, position);
    } else {
      AppendToLine(line, c);
      ++position;
    }
  }
  if (line.LineLength < kSourceLineCapacity) line.Text[static_cast<size_t>(++line.LineLength)] = ' ';
  if (line.Cut) NoteCutLine(a);
}

void MacroCall(Assembly& a, uint16_t symbol, int operandStart) {
  MacroState& m = a.Macros;
  ++m.MacroCallDepth;
  int body = a.Symbols.SymbolTable[symbol].Value;
  // What belongs to the call around this one comes back when this one ends.
  const int outerFrame = m.FrameTop;
  const bool outerPending = m.UniqueLabelPending;
  const uint16_t outerUnique = m.CallUniqueLabel;
  const int frameTop = m.ExpansionPosition;
  StoreMacroArguments(a, operandStart);
  m.FrameTop = frameTop;
  m.UniqueLabelPending = true;
  ListMacroCallLine(a, operandStart);
  FetchMacroLine(a, body);
  // An end directive ends the expansion as it ends the source: its end record
  // is written once.
  while (BodyAt(m, body) == kStoredLineEnd && !a.Run.AbortRequested && !a.Run.EndSeen) {
    if (a.Environment != nullptr && ++m.ExpandedLines > a.Environment->MacroLineLimit) {
      FatalMessage(a, kExpansionAbort);
      break;
    }
    ResetLineScan(a);
    a.Statement.LineToBeProcessed = true;
    ProcessLine(a);
    ++body;
    FetchMacroLine(a, body);
  }
  --m.MacroCallDepth;
  // The frame is dropped by going back to where it began, whatever a full
  // store left in it.
  m.ExpansionPosition = frameTop;
  m.FrameTop = outerFrame;
  m.UniqueLabelPending = outerPending;
  m.CallUniqueLabel = outerUnique;
}

}  // namespace zq

#include "assembler/expressions.h"

#include "assembler/assembly.h"
#include "common/hex_text.h"

namespace zq {

void NextField(const SourceLine& line, int& position, int& start, const CharSet& set) {
  SkipWhile(line, position, set);
  ScanField(line, position, start, set);
}

int ColumnOf(const Assembly& a, int position) { return position - a.Statement.OperandStart + 21; }

namespace {

// One evaluation. ClosesPending counts the ')' that ended the last term and
// that no group has taken yet: "2*((1+2))+3" closes two groups after one term.
struct Evaluation {
  Assembly& A;
  const CharSet& Terminators;
  int ClosesPending = 0;

  char At(int position) const { return A.Line().At(position); }
  void Error(int number, int column) { ReportError(A, number, A.Source.LineNumber, column); }
  uint16_t Evaluate(int& position, bool run, bool group, bool seeded, uint16_t seed);
  uint16_t ParseTerm(int s, int& e);
  uint16_t Hexadecimal(int s, int e, int column, int base);
  uint16_t Quoted(int s, int& e, int width);
  uint16_t SymbolValue(int s, int e, int column);
};

bool IsMultiplying(char c) { return c == '*' || c == '/'; }
bool IsAdding(char c) { return c == '+' || c == '-'; }

uint16_t Apply(Evaluation& ev, char op, uint16_t acc, uint16_t term) {
  switch (op) {
    case '/':
      if (term == 0) {
        ev.Error(kErrorDivisionByZero, 0);
        return acc;
      }
      return static_cast<uint16_t>(acc / term);
    case '*': return static_cast<uint16_t>(static_cast<unsigned>(acc) * term);  // not int: 65535 * 65535 overflows it
    case '+': return static_cast<uint16_t>(acc + term);
    case '-': return static_cast<uint16_t>(acc - term);
    default: return static_cast<uint16_t>(acc + term);  // the first operand, or a comma that is no terminator
  }
}

// `run`: the right-hand product of a "+" or "-", which stops before the next "+"
// or "-". `group`: a parenthesised group, which takes one pending ')' when it
// ends. `seeded`: a product that goes on from a value already computed, with
// `position` on its first "*" or "/".
uint16_t Evaluation::Evaluate(int& position, bool run, bool group, bool seeded, uint16_t seed) {
  int p = position;
  int sign = seeded ? 1 : (kSignSet.Contains(At(p)) ? 1 : 0);
  uint16_t acc = seeded ? seed : (At(p) == '*' ? 1 : 0);
  const int lineLength = A.Line().LineLength;
  for (;;) {
    const char op = At(p);
    uint16_t term = 0;
    bool closed = false;
    if (At(p + sign) == '(') {
      p += sign + 1;
      term = Evaluate(p, false, true, false, 0);
      closed = ClosesPending > 0;
      // A group that is the right operand of "+" or "-" binds to a "*" or "/"
      // after it, as any other operand does: 1+(2+3)*4 is 21.
      if (IsAdding(op) && !closed && IsMultiplying(At(p))) {
        term = Evaluate(p, true, false, true, term);
        closed = ClosesPending > 0;
      }
    } else {
      const int q = p + sign;
      p = q;
      SkipUntil(A.Line(), p, kOperatorSet);
      if (IsAdding(op) && IsMultiplying(At(p)) && At(p - 1) != ')') {
        p = q;
        term = Evaluate(p, true, false, false, 0);
      } else {
        term = ParseTerm(q, p);
        ClosesPending = 0;
        for (int k = p - 1; k >= q && At(k) == ')'; --k) ++ClosesPending;
      }
      closed = ClosesPending > 0;
    }
    acc = Apply(*this, op, acc, term);
    sign = 1;
    const char next = At(p);
    if ((run && IsMultiplying(op) && IsAdding(next)) || Terminators.Contains(next) || p > lineLength ||
        closed) {
      if (closed && group) --ClosesPending;
      break;
    }
  }
  position = p;
  return acc;
}

uint16_t Evaluation::Hexadecimal(int s, int e, int column, int base) {
  unsigned value = 0;
  int j = s + 1;
  do {
    const char c = At(j);
    int digit = -1;
    if (base == 16) {
      digit = HexDigitValue(c);
    } else if (c == '0' || c == '1') {
      digit = c - '0';
    }
    if (digit < 0) {
      Error(kErrorMalformedTerm, column + 1);
      break;
    }
    value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFFF;
    ++j;
  } while (j <= e);
  return static_cast<uint16_t>(value);
}

// A quoted constant of one (single quote) or two (double quote) characters,
// optionally closed by its quote. `e` moves to the next operator after it.
uint16_t Evaluation::Quoted(int s, int& e, int width) {
  const char quote = At(s);
  uint16_t value = 0;
  if (width == 1) {
    if (s == e) ++e;  // a quote before a delimiter takes the delimiter itself
    if (e - s == 1) {
      value = static_cast<uint8_t>(At(e));
    } else if (e - s == 2 && At(e) == quote) {
      value = static_cast<uint8_t>(At(e - 1));
    } else {
      Error(kErrorMalformedOperand, ColumnOf(A, e));
    }
  } else {
    if (e - s < 2) e = s + 2;  // the two characters after the quote, whatever they are
    if (e - s == 2) {
      value = static_cast<uint16_t>(static_cast<uint8_t>(At(e - 1)) << 8 | static_cast<uint8_t>(At(e)));
    } else if (e - s == 3 && At(e) == quote) {
      value = static_cast<uint16_t>(static_cast<uint8_t>(At(e - 2)) << 8 | static_cast<uint8_t>(At(e - 1)));
    } else {
      Error(kErrorMalformedOperand, ColumnOf(A, e));
    }
  }
  SkipUntil(A.Line(), e, kOperatorSet);
  return value;
}

uint16_t Evaluation::SymbolValue(int s, int e, int column) {
  const uint16_t index = FindSymbol(A, s, e + 1);
  if (index == 0) {
    A.Expr.ValueKnown = false;
    if (A.Run.PassNumber == 2) Error(kErrorUndefinedTerm, column);
    return 0;
  }
  const SymbolEntry& entry = A.Symbols.SymbolTable[index];
  if (entry.Line > A.Source.LineNumber) A.Expr.ValueKnown = false;
  if (!A.Expr.ValueKnown && A.Expr.ForwardReferenceForbidden) {
    Error(kErrorForwardReference, column);
    return 0;
  }
  return entry.Value;
}

uint16_t Evaluation::ParseTerm(int s, int& end) {
  if (s == end) {
    Error(kErrorUndefinedTerm, ColumnOf(A, s));
    return 0;
  }
  int e = end - 1;
  while (s <= e && At(s) == '(') ++s;
  while (e >= s && At(e) == ')') --e;
  const int column = ColumnOf(A, s);
  const std::string_view text = A.Line().Span(s, e + 1);
  if (text == "NARG" || text == "narg") return A.Macros.ArgumentCount;
  switch (At(s)) {
    case '$': return Hexadecimal(s, e, column, 16);
    case '%': return Hexadecimal(s, e, column, 2);
    case '\'': {
      const uint16_t value = Quoted(s, e, 1);
      end = e;
      return value;
    }
    case '"': {
      const uint16_t value = Quoted(s, e, 2);
      end = e;
      return value;
    }
    case '*':
      if (s == e) return A.Run.LocationCounter;
      Error(kErrorMalformedTerm, column);
      return 0;
    default: break;
  }
  unsigned value = 0;
  for (int j = s; j <= e; ++j) {
    const char c = At(j);
    if (c < '0' || c > '9') return SymbolValue(s, e, column);  // 12AB is a name
    value = (value * 10 + static_cast<unsigned>(c - '0')) & 0xFFFF;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

uint16_t Expression(Assembly& a, int& position, const CharSet& terminators) {
  a.Expr.ValueKnown = true;
  Evaluation evaluation{a, terminators};
  const uint16_t value = evaluation.Evaluate(position, false, false, false, 0);
  ++a.Statement.NextOperandSlot;
  return value;
}

}  // namespace zq

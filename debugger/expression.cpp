/*
 * Evaluates an expression while reading it, in one pass and with no tree built. Each level of
 * binding is a method that calls the next tighter one, from Or down through And, Compare, Sum,
 * Product and Unary to Term, and a bracket in Term climbs back to Or. They share the read position
 * at_ and the error text error_. After a failure a method still returns some number, so error_,
 * not the value, tells whether the result counts.
 */
#include "debugger/expression.h"

#include <cctype>

namespace zqdbg {
namespace {

// The dot counts as a letter, so io.PORTA is read as one name. The cast keeps a negative char out
// of isalpha, which is undefined for it.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool NamePart(char c) { return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Good for one Parse, since at_ and error_ are not reset. It keeps a view and a reference, so the
// text and the context must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const ExpressionContext& context) : text_(text), context_(context) {}

  // Text left over after a complete expression is an error: "1 2" evaluates 1, then fails with
  // "unexpected 2". `value` is written on failure too.
  bool Parse(uint16_t& value, std::string& error) {
    value = Or();
    Blanks();
    if (error_.empty() && at_ < text_.size()) Fail("unexpected " + std::string(text_.substr(at_)));
    error = error_;
    return error_.empty();
  }

 private:
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Blanks are skipped even when the token does not match.
  bool Take(std::string_view token) {
    Blanks();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  // The first error wins. In "(1/0" the division fails first, and the missing parenthesis noticed
  // on the way out does not replace it.
  void Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
  }

  // Both sides are evaluated, so an error on the right counts even when the left is true. Without
  // an || the value passes through unchanged: 5 stays 5, not 1.
  uint16_t Or() {
    uint16_t v = And();
    while (error_.empty() && Take("||")) {
      const uint16_t r = And();
      v = (v != 0 || r != 0) ? 1 : 0;
    }
    return v;
  }
  uint16_t And() {
    uint16_t v = Compare();
    while (error_.empty() && Take("&&")) {
      const uint16_t r = Compare();
      v = (v != 0 && r != 0) ? 1 : 0;
    }
    return v;
  }
  // Takes one comparison at most: in "1<2<3" the "<3" is left for Parse to refuse. Values compare
  // unsigned, so -1 is greater than 1.
  uint16_t Compare() {
    const uint16_t v = Sum();
    if (!error_.empty()) return v;
    // Longer operators first: "<=" is not "<" then "=".
    static constexpr std::string_view kOperators[] = {"==", "<>", "!=", "<=", ">=", "=", "<", ">"};
    for (std::string_view op : kOperators) {
      if (!Take(op)) continue;
      const uint16_t r = Sum();
      bool result = false;
      if (op == "==" || op == "=") result = v == r;
      else if (op == "<>" || op == "!=") result = v != r;
      else if (op == "<=") result = v <= r;
      else if (op == ">=") result = v >= r;
      else if (op == "<") result = v < r;
      else result = v > r;
      return result ? 1 : 0;
    }
    return v;
  }
  // The loop groups from the left, so 10-2-3 is 5, and the casts wrap to 16 bits.
  uint16_t Sum() {
    uint16_t v = Product();
    for (;;) {
      if (!error_.empty()) return v;
      if (Take("+")) v = static_cast<uint16_t>(v + Product());
      else if (Take("-")) v = static_cast<uint16_t>(v - Product());
      else return v;
    }
  }
  uint16_t Product() {
    uint16_t v = Unary();
    for (;;) {
      if (!error_.empty()) return v;
      if (Take("*")) {
        // Multiplied as unsigned: uint16_t operands would be promoted to int, which $FFFF*$FFFF
        // overflows.
        v = static_cast<uint16_t>(static_cast<unsigned>(v) * Unary());
      } else if (Take("/")) {
        const uint16_t r = Unary();
        // A divisor that failed to parse is also 0 here; Fail then keeps its earlier error.
        if (r == 0) {
          Fail("division by zero");
          return v;
        }
        v = static_cast<uint16_t>(v / r);
      } else {
        return v;
      }
    }
  }
  // A sign binds tighter than * and /, and the result is unsigned: -1/2 is $FFFF/2, or $7FFF.
  uint16_t Unary() {
    if (Take("-")) return static_cast<uint16_t>(-Unary());
    if (Take("+")) return Unary();
    return Term();
  }
  uint16_t Term() {
    Blanks();
    if (at_ >= text_.size()) {
      Fail(text_.empty() ? "an expression is wanted" : "a term is missing at the end");
      return 0;
    }
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      const uint16_t v = Or();
      if (!Take(")")) Fail("a ) is missing");
      return v;
    }
    if (c == '[') {
      ++at_;
      const uint16_t address = Or();
      if (!Take("]")) Fail("a ] is missing");
      if (!context_.peek) {
        Fail("no memory to read");
        return 0;
      }
      return context_.peek(address);
    }
    if (c == '\'' || c == '"') return Characters(c == '"' ? 2 : 1);
    // Where a term is due, * is the program counter; Product has already taken any * that
    // multiplies, so "2**" is twice the PC.
    if (c == '*' && context_.registers != nullptr) {
      ++at_;
      return context_.registers->pc;
    }
    if (c == '$' || c == '%' || std::isdigit(static_cast<unsigned char>(c))) return Number();
    if (NameStart(c)) return Name();
    Fail("unexpected " + std::string(text_.substr(at_)));
    return 0;
  }
  // The first character becomes the high byte: "AB gives $4142. Blanks count as characters, and
  // the closing quote may be left out.
  uint16_t Characters(int width) {
    const char quote = text_[at_++];
    uint16_t v = 0;
    for (int i = 0; i < width; ++i) {
      if (at_ >= text_.size()) {
        Fail("a character is missing after " + std::string(1, quote));
        return v;
      }
      v = static_cast<uint16_t>(v << 8 | static_cast<uint8_t>(text_[at_++]));
    }
    if (at_ < text_.size() && text_[at_] == quote) ++at_;
    return v;
  }
  uint16_t Number() {
    const size_t start = at_;
    unsigned base = 10;
    if (text_[at_] == '$') base = 16, ++at_;
    else if (text_[at_] == '%') base = 2, ++at_;
    else if (text_.substr(at_, 2) == "0x" || text_.substr(at_, 2) == "0X") base = 16, at_ += 2;
    const size_t digits = at_;
    uint32_t v = 0;
    // Scans hex digits in every base and stops at one too large for it. In "7F" the F stops the
    // scan, and the check after the loop refuses the whole word.
    while (at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
      const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
      const unsigned digit = d <= '9' ? static_cast<unsigned>(d - '0') : static_cast<unsigned>(d - 'a' + 10);
      if (digit >= base) break;
      v = v * base + digit;
      // Checked after each digit, so v is at most $FFFF before the next one and the 32-bit sum
      // cannot overflow.
      if (v > 0xFFFF) {
        Fail("more than 16 bits: " + std::string(text_.substr(start, at_ + 1 - start)));
        return 0;
      }
      ++at_;
    }
    if (at_ == digits || (at_ < text_.size() && NamePart(text_[at_]))) {
      while (at_ < text_.size() && NamePart(text_[at_])) ++at_;
      Fail("not a number: " + std::string(text_.substr(start, at_ - start)));
      return 0;
    }
    return static_cast<uint16_t>(v);
  }
  uint16_t Name() {
    const size_t start = at_;
    while (at_ < text_.size() && NamePart(text_[at_])) ++at_;
    const std::string_view name = text_.substr(start, at_ - start);
    // Registers come first and in either case, so they hide symbols of the same name. Symbols are
    // looked up as typed.
    if (const zqsim::Registers* r = context_.registers) {
      const std::string upper = Upper(name);
      if (upper == "A") return r->a;
      if (upper == "B") return r->b;
      if (upper == "D") return static_cast<uint16_t>(r->a << 8 | r->b);
      if (upper == "X") return r->x;
      if (upper == "Y") return r->y;
      if (upper == "SP" || upper == "S") return r->sp;
      if (upper == "PC") return r->pc;
      if (upper == "CCR") return r->ccr;
    }
    if (context_.names != nullptr)
      if (const zqdis::Symbol* s = context_.names->ForName(name)) return s->value;
    Fail("unknown name: " + std::string(name));
    return 0;
  }

  std::string_view text_;
  const ExpressionContext& context_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

bool EvaluateExpression(std::string_view text, const ExpressionContext& context, uint16_t& value,
                        std::string& error) {
  return Parser(text, context).Parse(value, error);
}

}  // namespace zqdbg

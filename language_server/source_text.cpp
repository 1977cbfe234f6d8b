#include "language_server/source_text.h"

#include <cctype>

#include "language_server/chip_sheet.h"

namespace zq::ls {
namespace {

// zqtran reads every character outside 32..126 as a blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127; }

size_t SkipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

size_t SkipWord(std::string_view line, size_t i) {
  while (i < line.size() && !IsBlank(line[i])) ++i;
  return i;
}

// A character constant: the quote, one character ('c) or two ("cc), and the
// closing quote when there is one ('c' and "cc" read the same to zqtran).
size_t ConstantEndOf(std::string_view line, size_t quote) {
  size_t end = quote + (line[quote] == '\'' ? 2 : 3);
  if (end < line.size() && line[end] == line[quote]) ++end;
  return end;
}

// The operand runs to the first blank; a character constant ('c' or "cc")
// may hold a blank, and FCC's text runs to its closing delimiter.
size_t OperandEndOf(std::string_view line, size_t start, std::string_view operation) {
  if (OperationKey(operation) == "FCC" && start < line.size()) {
    const char delimiter = line[start];
    size_t i = start + 1;
    while (i < line.size() && line[i] != delimiter) ++i;
    return i < line.size() ? SkipWord(line, i + 1) : line.size();
  }
  size_t i = start;
  while (i < line.size() && !IsBlank(line[i])) {
    if (line[i] == '\'' || line[i] == '"') i = ConstantEndOf(line, i);
    else ++i;
  }
  return i < line.size() ? i : line.size();
}

bool IsOperator(char c) {
  switch (c) {
    case '+': case '-': case '*': case '/': case ',': case '(': case ')': case '#': case '<': case '>':
    case '=': case '&': case '!': case '[': case ']':
      return true;
    default:
      return IsBlank(c);
  }
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const size_t stop = text.find('\x1A');
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

bool TakesNoOperand(std::string_view operation) {
  const std::string key = OperationKey(operation);
  if (key == "ENDM" || key == "ENDC" || key == "ENDIF" || key == "PAGE" || key == "MACRO" || key == "MACR") return true;
  const auto& forms = FormsOf(operation);
  return !forms.empty() && forms.front()->Mode == "INH" && forms.size() == 1;
}

LineFields FieldsOf(std::string_view line) {
  LineFields f;
  const size_t first = SkipBlanks(line, 0);
  if (first >= line.size() || line[first] == '*' || line[first] == '!') {
    f.CommentLine = true;
    f.CommentStart = first;
    f.LabelStart = f.LabelEnd = f.OperationStart = f.OperationEnd = f.OperandStart = f.OperandEnd = first;
    return f;
  }
  if (first == 0) {
    f.LabelEnd = SkipWord(line, 0);
  }
  f.OperationStart = SkipBlanks(line, f.LabelEnd);
  f.OperationEnd = SkipWord(line, f.OperationStart);
  const std::string_view operation = line.substr(f.OperationStart, f.OperationEnd - f.OperationStart);
  f.OperandStart = f.OperandEnd = SkipBlanks(line, f.OperationEnd);
  if (!operation.empty() && !TakesNoOperand(operation) && f.OperandStart < line.size() && line[f.OperandStart] != '!')
    f.OperandEnd = OperandEndOf(line, f.OperandStart, operation);
  f.CommentStart = SkipBlanks(line, f.OperandEnd);
  return f;
}

std::vector<Token> OperandTokens(std::string_view line, const LineFields& f) {
  std::vector<Token> tokens;
  const std::string_view operation = line.substr(f.OperationStart, f.OperationEnd - f.OperationStart);
  const size_t end = f.OperandEnd;
  if (OperationKey(operation) == "FCC") {
    if (end > f.OperandStart) tokens.push_back({TokenKind::String, f.OperandStart, end});
    return tokens;
  }
  size_t i = f.OperandStart;
  while (i < end) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      const size_t stop = std::min(end, ConstantEndOf(line, i));
      tokens.push_back({TokenKind::String, i, stop});
      i = stop;
    } else if (c == '$' || c == '%' || std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i + 1;
      while (j < end && !IsOperator(line[j])) ++j;
      // 12AB is a name to zqtran, but a number is what it reads as here.
      tokens.push_back({TokenKind::Number, i, j});
      i = j;
    } else if (IsNameStart(c)) {
      size_t j = i + 1;
      while (j < end && IsNameChar(line[j])) ++j;
      tokens.push_back({TokenKind::Name, i, j});
      i = j;
    } else {
      ++i;
    }
  }
  return tokens;
}

bool IsNameStart(char c) { return c == '_' || c == '.' || std::isalpha(static_cast<unsigned char>(c)); }

bool IsNameChar(char c) { return !IsOperator(c) && c != '\'' && c != '"' && c != '\\'; }

bool IsValidSymbolName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

std::string SymbolKey(std::string_view name) { return std::string(name.substr(0, kSymbolKeyLength)); }

std::string OperationKey(std::string_view operation) {
  std::string key(operation.substr(0, 5));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::string IncludeNameOf(std::string_view line, const LineFields& f) {
  if (f.CommentLine) return "";
  if (OperationKey(line.substr(f.OperationStart, f.OperationEnd - f.OperationStart)) != "INCLU") return "";
  return std::string(line.substr(f.OperandStart, f.OperandEnd - f.OperandStart));
}

}  // namespace zq::ls

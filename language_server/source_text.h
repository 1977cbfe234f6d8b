#pragma once
// The fields of a source line as zqtran reads them (label in column 1, then
// operation, operand and comment, separated by blanks), and the names and
// numbers in them. Positions are byte offsets from 0 in the line.
#include <string>
#include <string_view>
#include <vector>

namespace zq::ls {

constexpr size_t kSymbolKeyLength = 8;  // characters of a name that count

/// Where the fields of one line stand; an absent field is empty (start == end).
struct LineFields {
  bool CommentLine = false;  // blank, or '*' or '!' as its first non-blank
  size_t LabelStart = 0, LabelEnd = 0;
  size_t OperationStart = 0, OperationEnd = 0;
  size_t OperandStart = 0, OperandEnd = 0;
  size_t CommentStart = 0;  // == line length when there is none
};

enum class TokenKind { Name, Number, String };

/// A name, number or string in the operand field.
struct Token {
  TokenKind Kind = TokenKind::Name;
  size_t Start = 0, End = 0;
};

/// The lines of `text`, ended by CR LF, LF or CR (as zqtran reads them), up to a Ctrl-Z.
std::vector<std::string_view> SplitLines(std::string_view text);

/// True for an operation without operand (an inherent instruction, ENDM, ...),
/// after which the rest of the line is comment.
bool TakesNoOperand(std::string_view operation);

/// The fields of `line`.
LineFields FieldsOf(std::string_view line);

/// The names, numbers and strings of the operand field of `line`.
std::vector<Token> OperandTokens(std::string_view line, const LineFields& fields);

/// True when `c` may start a name.
bool IsNameStart(char c);
/// True when `c` may stand in a name after its first character.
bool IsNameChar(char c);
/// True when `name` is a valid symbol name.
bool IsValidSymbolName(std::string_view name);
/// The name as the symbol table keeps it: its first 8 characters.
std::string SymbolKey(std::string_view name);
/// The operation's name as the tables compare it: upper case, 5 characters.
std::string OperationKey(std::string_view operation);

/// The name of the include file named by an INCLUDE line, or "" when the line is none.
std::string IncludeNameOf(std::string_view line, const LineFields& fields);

}  // namespace zq::ls

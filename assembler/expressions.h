#pragma once
// Operands are read with four scans over the line buffer and evaluated as 16-bit
// expressions: numbers in every base, character constants, "*", NARG, symbols.
#include <array>
#include <cstdint>
#include <string_view>

namespace zq {

struct Assembly;
struct SourceLine;

/// A set of characters with codes 0 to 127.
struct CharSet {
  std::array<bool, 128> Members{};
  constexpr bool Contains(char c) const {
    const unsigned code = static_cast<unsigned char>(c);
    return code < 128 && Members[code];
  }
  constexpr CharSet With(char c) const {
    CharSet result = *this;
    result.Members[static_cast<unsigned char>(c) & 0x7F] = true;
    return result;
  }
};

constexpr CharSet MakeCharSet(std::string_view members) {
  CharSet set;
  for (char c : members) set.Members[static_cast<unsigned char>(c) & 0x7F] = true;
  return set;
}

inline constexpr CharSet kBlankSet = MakeCharSet(" ");
inline constexpr CharSet kCommaBlankSet = MakeCharSet(" ,");
inline constexpr CharSet kOperatorSet = MakeCharSet(" *+,-/");
inline constexpr CharSet kSignSet = MakeCharSet("+-");
inline constexpr CharSet kNameStartSet =
    MakeCharSet("_.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
inline constexpr CharSet kPrefixSet = MakeCharSet("#<>");
inline constexpr CharSet kIndexSet = MakeCharSet("xyXY#,");

struct ExpressionState {
  bool ValueKnown = true;  // every symbol of the last expression was defined on an earlier line
  bool ForwardReferenceForbidden = false;  // set per statement where the value must be known in pass 1
};

// The scans: a position holds the last character dealt with; a scan looks at the
// characters after it and stops at LineLength + 1 at the latest.

/// Moves `position` to the first later character that is not in `set`.
void SkipWhile(const SourceLine& line, int& position, const CharSet& set);
/// Moves `position` to the first later character that is in `set`; a position
/// already beyond the line does not move.
void SkipUntil(const SourceLine& line, int& position, const CharSet& set);
/// Marks the field that begins at `position` (which belongs to it whatever it is)
/// and ends before the next character of `set`: `start` := position, `position` :=
/// the end.
void ScanField(const SourceLine& line, int& position, int& start, const CharSet& set);
/// SkipWhile, then ScanField with the same set.
void NextField(const SourceLine& line, int& position, int& start, const CharSet& set);

/// The error column of `position`: its distance from OperandStart plus 21.
int ColumnOf(const Assembly& assembly, int position);

/// Evaluates the expression that starts at `position` and ends at a character of
/// `terminators` (or the end of the line); `position` is left on that character.
/// Sets ValueKnown and raises NextOperandSlot by one. Errors give the value 0.
uint16_t Expression(Assembly& assembly, int& position, const CharSet& terminators);

}  // namespace zq

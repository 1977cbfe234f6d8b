#pragma once
// Operands are read with four scans over the line buffer and evaluated as 16-bit
// expressions: numbers in every base, character constants, "*", NARG, symbols.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "assembler/source_input.h"

namespace zq {

struct Assembly;
struct SourceLine;

/// A set of characters with codes 0 to 127; codes above never belong to it.
struct CharSet {
  // One entry for every byte, so that a look-up needs no range check.
  std::array<bool, 256> Members{};
  constexpr bool Contains(char c) const { return Members[static_cast<unsigned char>(c)]; }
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

/// The first position from `p` on (within 1..LineLength) that is not a blank,
/// passing whole words of eight blanks at a time: the blanks between the
/// fields are most of what the scans walk over.
inline int PassBlankRun(const SourceLine& line, int p) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  if (p < 1) return p;
  while (p + 7 <= line.LineLength) {
    uint64_t w;
    std::memcpy(&w, line.Text.data() + p, sizeof w);
    if (w != kEightBlanks) {
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(w ^ kEightBlanks) / 8;
      return p;
    }
    p += 8;
  }
  return p;
}

/// The first position after `position` whose character is (`wanted`) or is not
/// in `set`; LineLength + 1 when there is none, and a position already beyond
/// the line does not move. Every scan is this one; it runs for nearly every
/// character of every line, so it reads the buffer directly.
inline int ScanFor(const SourceLine& line, int position, const CharSet& set, bool wanted) {
  const int length = line.LineLength;
  if (position > length) return position;
  int p = position + 1;
  for (; p < 1; ++p) {
    if (set.Contains(' ') == wanted) return p;  // before the text: blanks
  }
  if (!wanted && set.Contains(' ')) p = PassBlankRun(line, p);
  for (; p <= length; ++p) {
    if (set.Contains(line.Text[static_cast<size_t>(p)]) == wanted) return p;
  }
  return p;
}

/// Moves `position` to the first later character that is not in `set`.
inline void SkipWhile(const SourceLine& line, int& position, const CharSet& set) {
  position = ScanFor(line, position, set, false);
}
/// Moves `position` to the first later character that is in `set`; a position
/// already beyond the line does not move.
inline void SkipUntil(const SourceLine& line, int& position, const CharSet& set) {
  position = ScanFor(line, position, set, true);
}
/// Marks the field that begins at `position` (which belongs to it whatever it is)
/// and ends before the next character of `set`: `start` := position, `position` :=
/// the end.
inline void ScanField(const SourceLine& line, int& position, int& start, const CharSet& set) {
  start = position;
  position = ScanFor(line, position, set, true);
}
/// SkipWhile, then ScanField with the same set.
void NextField(const SourceLine& line, int& position, int& start, const CharSet& set);

/// The error column of `position`: its distance from OperandStart plus 21.
int ColumnOf(const Assembly& assembly, int position);

/// Evaluates the expression that starts at `position` and ends at a character of
/// `terminators` (or the end of the line); `position` is left on that character.
/// Sets ValueKnown and raises NextOperandSlot by one. Errors give the value 0.
uint16_t Expression(Assembly& assembly, int& position, const CharSet& terminators);

}  // namespace zq

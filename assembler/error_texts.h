#pragma once
// Errors in the form editors and build tools read: one line per recorded error,
// FILE:LINE:COLUMN: error NNN: short text, written after the run.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zq {

struct Assembly;

/// Where a recorded error stands in the files the user edits.
struct ErrorOrigin {
  std::string File;        // as opened, without a drive
  int32_t FileLine = 0;    // line within that file
  int16_t SourceColumn = 0;  // position in that line; 0 when the error has none
};

/// A few words on error `number`; "error" for a number outside the catalogue.
std::string_view ErrorShortText(int number);

/// The origin of an error with listing column `column` on the line being processed.
ErrorOrigin OriginOfCurrentLine(const Assembly& assembly, int column);

/// Writes one line per recorded error (the pass separator left out).
void WriteErrorLines(const Assembly& assembly, std::ostream& out);

}  // namespace zq

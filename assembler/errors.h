#pragma once
// Errors are numbers recorded with their line and a column of the listing's
// field layout (label 1, operation 11, operand 21 onwards); the statement goes on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assembler/error_texts.h"

namespace zq {

struct Assembly;

enum ErrorNumber : int16_t {
  kErrorMalformedTerm = 200,
  kErrorBadLabelStart = 202,
  kErrorNoLabel = 204,
  kErrorNoEnd = 205,
  kErrorMalformedOperand = 212,
  kErrorModeNotAvailable = 213,
  kErrorForwardReference = 214,
  kErrorBadIndex = 223,
  kErrorDuplicateLabel = 234,
  kErrorUndefinedTerm = 235,
  kErrorUnknownOperation = 238,
  kErrorBranchRange = 250,
  kErrorByteRange = 251,
  kErrorAddressRange = 252,
  kErrorDivisionByZero = 255,
  kErrorNotMacro = 260,
  kErrorNestedMacroDefinition = 261,
  kErrorMacroBeforeDefinition = 266,
  kErrorNoConditional = 270,
  kErrorOpenConditional = 271,
  kErrorConditionalDepth = 272,
  kErrorNoIncludeName = 305,
  kErrorLimitReached = 320,
  kErrorSymbolTableFull = 321,
  kErrorMacroBufferFull = 322,
  kErrorIncludeDepth = 323,
};

constexpr int16_t kErrorLimit = 100;
// The limit's records, error 320 after them, the pass separator and the
// errors of the command line, which end the run before the limit matters.
constexpr size_t kErrorListCapacity = kErrorLimit + 8;

struct ErrorRecord {
  int16_t Number = 0;  // 0 only in the pass separator
  int32_t Line = 0;    // wide enough for sources of more than 32767 lines
  int16_t Column = 0;  // 0: no position
};

struct ErrorState {
  std::array<ErrorRecord, kErrorListCapacity> ErrorList{};
  size_t ErrorListLength = 0;  // filled records; the one after them is the unfilled one
  // Beside each record, for the error lines on standard error: the record's
  // column counts in the listing's fields, an editor wants the file's own.
  std::array<ErrorOrigin, kErrorListCapacity> Origins{};
  int16_t ErrorCount = 0;
  bool ErrorRecordingEnabled = true;
};

/// Records error `number` (unless recording is off, assembly is off or the limit is
/// passed); asks the "H" question first when it is still to be asked. The 100th
/// record aborts the assembly and is followed by error 320.
void ReportError(Assembly& assembly, int number, int line, int column);

/// Shows `text` on row 6 and sets AbortRequested; the run finishes its line and pass.
void FatalMessage(Assembly& assembly, std::string_view text);

/// Appends the pass separator (number 0, line 0), which ErrorCount does not count.
void AppendPassSeparator(Assembly& assembly);

/// Lists the records from `cursor` on that belong to the current line and moves
/// the cursor past them.
void ListErrorsForLine(Assembly& assembly, size_t& cursor);

/// The end-of-run summary on the screen when there is no listing file.
void ShowErrorSummary(Assembly& assembly);

}  // namespace zq

/*
 * Keeps numbered errors in one fixed list and shows them again, either below the listing lines
 * they belong to or as a summary on the screen. ReportError is the way in for an error: it may ask
 * whether to stop, then files the origin and the record under the same index. The pass separator
 * goes into the same list, so readers of the list must expect a record with number 0.
 */
#include "assembler/errors.h"

#include <cstdio>
#include <string>

#include "assembler/assembly.h"

namespace zq {
namespace {

constexpr int kQuestionLineCharacters = 69;
constexpr size_t kAnswerLength = 10;
constexpr size_t kFatalMessageLength = 133;

std::string Padded(const char* format, int value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The "H" question: the line and the error, then whether to stop. The end of
// the input counts as "N".
bool AskToAbort(Assembly& a, int number, int line) {
  Console& screen = a.Screen();
  const SourceLine& source = a.Line();
  // Span ends before its second position, so a line of 80 characters shows positions 1 to 69.
  const int shown = source.LineLength < kQuestionLineCharacters ? source.LineLength : kQuestionLineCharacters;
  screen.MoveTo(6, 1);
  screen.Write("Line " + std::to_string(line) + ":");
  screen.Write(source.Span(1, shown + 1));
  screen.EndLine();
  screen.MoveTo(7, 1);
  screen.Write("Pass " + std::to_string(a.Run.PassNumber) + " ** ERROR" + Padded("%4d", number) + " in " +
               a.Source.SourceFileNames[static_cast<size_t>(a.Source.IncludeLevel)] +
               " - abort assembly? (Y/N)");
  screen.Flush();
  std::string answer;
  // A missing reader or a failed read leaves the answer empty, even if the read had already stored
  // characters.
  if (!a.Environment->ReadAnswer || !a.Environment->ReadAnswer(answer)) answer.clear();
  if (answer.size() > kAnswerLength) answer.resize(kAnswerLength);
  if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
  screen.MoveTo(6, 1);
  screen.ClearToEndOfLine();
  screen.MoveTo(7, 1);
  screen.ClearToEndOfLine();
  return false;
}

// A full list drops the record without a sign; ErrorListLength then stays put and remains a valid
// bound for the loops.
void AppendRecord(ErrorState& errors, int number, int line, int column) {
  if (errors.ErrorListLength >= errors.ErrorList.size()) return;
  errors.ErrorList[errors.ErrorListLength++] =
      ErrorRecord{static_cast<int16_t>(number), line, static_cast<int16_t>(column)};
}

}  // namespace

void ReportError(Assembly& a, int number, int line, int column) {
  if (number > 0 && a.Run.AssemblyEnabled && a.Options.AskOnError) {
    a.Options.AskOnError = false;  // asked at most once per run
    if (AskToAbort(a, number, line)) {
      a.Run.AbortRequested = true;
      // The error that stopped the run is recorded, even inside a pass-1 statement.
      a.Errors.ErrorRecordingEnabled = true;
      a.Run.AssemblyEnabled = true;
    }
  }
  ErrorState& errors = a.Errors;
  // The test is "greater than", so that at a count of exactly 100 the nested call for error 320
  // still gets through. That call raises the count to 101, and later errors are dropped here.
  if (errors.ErrorCount > kErrorLimit || !errors.ErrorRecordingEnabled || !a.Run.AssemblyEnabled) return;
  a.Listing.LineHasError = true;
  // The origin must be stored before AppendRecord raises ErrorListLength, or it would land beside
  // the next record.
  if (errors.ErrorListLength < errors.ErrorList.size())
    errors.Origins[errors.ErrorListLength] = OriginOfCurrentLine(a, column);
  AppendRecord(errors, number, line, column);
  ++errors.ErrorCount;
  if (errors.ErrorCount == kErrorLimit) {
    a.Run.AbortRequested = true;
    ReportError(a, kErrorLimitReached, a.Source.LineNumber, 0);
  }
}

void FatalMessage(Assembly& a, std::string_view text) {
  a.Run.AbortRequested = true;
  Console& screen = a.Screen();
  screen.MoveTo(6, 1);
  screen.Write(text.substr(0, kFatalMessageLength));
  screen.ClearToEndOfLine();
}

// Bypasses ReportError, so it is appended even while recording is off and leaves the origin at its
// index untouched.
void AppendPassSeparator(Assembly& a) { AppendRecord(a.Errors, 0, 0, 0); }

// Stops at the first record of another line, so a record left behind holds back those after it.
// The caller keeps the cursor between calls.
void ListErrorsForLine(Assembly& a, size_t& cursor) {
  if (a.Errors.ErrorCount <= 0) return;
  OutputFile& listing = a.Listing.File;
  while (cursor < a.Errors.ErrorListLength && a.Errors.ErrorList[cursor].Line == a.Source.LineNumber) {
    const ErrorRecord& record = a.Errors.ErrorList[cursor];
    listing.Write("** ERROR");
    listing.Write(Padded("%4d", record.Number));
    if (record.Column > 0) {
      // For error 235 in column 21, 31 blanks follow the 12 characters of "** ERROR 235", which
      // puts the caret in column 44.
      listing.PutBlanks(record.Column + 10);
      listing.Put('^');
    }
    listing.EndLine();
    CountListingLine(a);
    ++cursor;
  }
}

void ShowErrorSummary(Assembly& a) {
  Console& screen = a.Screen();
  for (size_t i = 0; i < a.Errors.ErrorListLength; ++i) {
    const ErrorRecord& record = a.Errors.ErrorList[i];
    // The separator is told by its number: an empty source reports 205 on line 0.
    if (record.Number != 0) {
      screen.Write("** ERROR" + Padded("%4d", record.Number) + " on Line" + Padded("%6d", record.Line));
    }
    // Outside the condition, so the separator shows as an empty line between the passes.
    screen.EndLine();
  }
}

}  // namespace zq

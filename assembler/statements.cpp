/*
 * Carries one source line through its statement, from the scan positions to the code, the listing
 * line and the new location counter. ResetLineScan must have set up the positions before
 * ProcessLine runs, which defines a label in column 1 and hands the rest through StatementEntry to
 * ProcessStatement. That looks the operation up, lets Dispatch do the work of its class and, in
 * pass 2, ends with EndStatementPass2 for the output. The steps pass their results on in the
 * assembly's StatementState rather than as return values.
 */
#include "assembler/statements.h"

#include "assembler/assembly.h"
#include "assembler/directives.h"
#include "assembler/encoder.h"
#include "assembler/object_file.h"
#include "common/hex_text.h"

namespace zq {
namespace {

bool StartsNoField(char c) { return c == ' ' || c == '!' || c == '*'; }

int NextBlankAfter(const SourceLine& line, int position) {
  SkipUntil(line, position, kBlankSet);
  return position;
}

int FirstNonBlankAfter(const SourceLine& line, int position) {
  SkipWhile(line, position, kBlankSet);
  return position;
}

// A comment line or an empty line: listed unchanged in pass 2, as one piece.
void ProcessCommentLine(Assembly& a) {
  if (a.Run.PassNumber != 2 || !(a.Run.ListingEnabled || PassOneErrorsPending(a))) return;
  StatementState& st = a.Statement;
  st.NoAddressFlag = true;
  st.LabelStart = 1;
  st.LabelEnd = a.Line().LineLength + 1;
  ListSourceLine(a);
  st.NoAddressFlag = false;
}

void StatementEntry(Assembly& a, int operationStart, int operationEnd) {
  if (a.Source.LineNumber % 10 == 0) ShowLineCounter(a, false);
  // The include line is a statement still being processed while the lines of
  // its file are: each entry puts back the recording state it found.
  const bool recording = a.Errors.ErrorRecordingEnabled;
  // Pass 1 mutes recording only around the statement itself; DefineLabel has already run in
  // ProcessLine, outside this bracket.
  if (a.Run.PassNumber == 1) a.Errors.ErrorRecordingEnabled = false;
  const int operandStart = FirstNonBlankAfter(a.Line(), operationEnd);
  ProcessStatement(a, operationStart, operationEnd, operandStart);
  a.Errors.ErrorRecordingEnabled = recording;
}

// Leaves the label fields and DuplicateLabel alone, because DefineLabel may just have set them and
// ProcessStatement still reads them.
void ResetStatement(Assembly& a, int operationStart, int operationEnd, int operandStart) {
  StatementState& st = a.Statement;
  st.OperationStart = operationStart;
  st.OperationEnd = operationEnd;
  st.OperandStart = operandStart;
  st.StatementLength = 0;
  st.OpcodeValue = 0;
  st.OpcodeWidth = 0;
  st.OperandValues.fill(0);
  st.NextOperandSlot = 1;
  st.AddressingMode = AddressingMode::Relative;
  st.OffsetRow = 0;
  st.AppendCodeFlag = true;
  st.ContiguousFlag = true;
  st.NoAddressFlag = false;
  st.OperandEmpty = false;
  a.Expr.ForwardReferenceForbidden = false;
}

// The statement's own work, by its class.
void Dispatch(Assembly& a, const MnemonicEntry& entry, StatementClass statementClass, int operandStart) {
  StatementState& st = a.Statement;
  if (IsInstructionClass(statementClass)) {
    // What follows an instruction without operand is comment, so both positions go to
    // operandStart, and OperandEmpty keeps EndStatementPass2 from skipping on to the next field.
    if (statementClass <= kClassInherentPrefixed) {
      st.OperandEmpty = true;
      st.OperandEnd = st.CommentStart = operandStart;
    }
    EncodeInstruction(a, entry, operandStart);
    return;
  }
  if (statementClass != kClassNoOperation && CarryOutDirective(a, statementClass, operandStart)) return;
  // No operation, an instruction under option "T", or a class nothing carries out.
  st.OperandEnd = NextBlankAfter(a.Line(), operandStart);
  st.AppendCodeFlag = false;
  st.CodeTextLength = 0;
}

// WriteFailed latches the first failure of either file, so the message appears once however many
// statements follow.
void CheckOutputFiles(Assembly& a) {
  if (a.Run.WriteFailed) return;
  if (a.Object.File.Failed() || a.Listing.File.Failed()) {
    a.Run.WriteFailed = true;
    FatalMessage(a, "Disc overflow - assembly aborting");
  }
}

// The order matters: the length is cleared before EmitStatementCode runs, the listing follows the
// emission, and the file check comes last, after this line's writes.
void EndStatementPass2(Assembly& a, StatementClass statementClass) {
  StatementState& st = a.Statement;
  const SourceLine& line = a.Line();
  if (!st.OperandEmpty) st.CommentStart = FirstNonBlankAfter(line, st.OperandEnd);
  if (a.Macros.MacroDefinitionMode) {
    st.OperandEnd = NextBlankAfter(line, st.OperandStart);
    st.CommentStart = FirstNonBlankAfter(line, st.OperandEnd);
  }
  // An end directive inside a false block still ends the source: the pending
  // record and the end record go out as after any other end.
  const bool endOfSource = statementClass == kClassEnd && a.Run.EndSeen && !a.Macros.MacroDefinitionMode;
  if (!a.Run.AssemblyEnabled || a.Macros.MacroDefinitionMode) {
    st.StatementLength = 0;
    st.NoAddressFlag = true;
  }
  if ((a.Run.AssemblyEnabled || endOfSource) && !a.Macros.MacroDefinitionMode && !a.Options.TextMode)
    EmitStatementCode(a);
  if (a.Debug.Active) NoteDebugStatement(a, statementClass);
  if (a.Environment->StatementAssembled) a.Environment->StatementAssembled(a);
  if (a.Run.ListingEnabled || a.Listing.LineHasError || PassOneErrorsPending(a)) {
    if (a.Options.TextMode && (statementClass == kClassMacroEnd || a.Macros.MacroDefinitionMode))
      a.Listing.StarMark = true;
    ListSourceLine(a);
    FinishListedStatement(a);
    a.Listing.LineHasError = false;
  }
  a.Listing.ListMarker = 'A';
  CheckOutputFiles(a);
}

}  // namespace

void StoreOperandValue(Assembly& a, uint16_t value) {
  // NextOperandSlot must be raised before the value is stored: at 1 the slot is 0 and the value is
  // dropped, at 2 it goes to slot 1, and at 5 it would be slot 4 and is dropped again.
  const int slot = a.Statement.NextOperandSlot - 1;
  if (slot >= 1 && slot <= kOperandSlots) a.Statement.OperandValues[static_cast<size_t>(slot)] = value;
}

void AppendCodeText(Assembly& a, uint16_t value, int digits) {
  StatementState& st = a.Statement;
  // All digits or none: with 158 characters held, 2 more fill the text to 160, while 4 more are
  // left out entirely.
  if (st.CodeTextLength + digits > kCodeTextCapacity) return;
  PutCodeHex(st.CodeText.data() + st.CodeTextLength, value, digits);
  st.CodeTextLength += digits;
}

void ResetLineScan(Assembly& a) {
  StatementState& st = a.Statement;
  const int length = a.Line().LineLength;
  st.ScanPosition = 0;
  st.OperandEnd = st.CommentStart = length;
  st.LabelStart = st.LabelEnd = 1;
  st.OperationStart = st.OperationEnd = st.OperandStart = length + 1;
  st.LabelPresent = st.LabelNewlyDefined = st.DuplicateLabel = false;
  // Position 0 reads as a blank, so the skip from there stops at 1 exactly when the line has text
  // in column 1, which is ProcessLine's test for a label.
  SkipWhile(a.Line(), st.ScanPosition, kBlankSet);
  st.CodeTextLength = 0;
  st.StatementLength = 0;
  st.OpcodeWidth = 0;
}

void ProcessLine(Assembly& a) {
  StatementState& st = a.Statement;
  if (!st.LineToBeProcessed) {
    st.LineToBeProcessed = true;
    return;
  }
  const SourceLine& line = a.Line();
  const char c = line.At(st.ScanPosition);
  if (StartsNoField(c)) {
    ProcessCommentLine(a);
    return;
  }
  if (st.ScanPosition == 1) {
    st.LabelPresent = true;
    DefineLabel(a);  // leaves the scan on the blank after the label
    SkipWhile(line, st.ScanPosition, kBlankSet);
  }
  int operationEnd = st.ScanPosition;
  int operationStart = st.ScanPosition;
  // Ends are the blank after a field: in "LOOP ABC 5" the label runs from 1 to 5, the operation
  // from 6 to 9, and StatementEntry finds the operand at 10.
  ScanField(line, operationEnd, operationStart, kBlankSet);
  StatementEntry(a, operationStart, operationEnd);
}

void ProcessStatement(Assembly& a, int operationStart, int operationEnd, int operandStart) {
  ResetStatement(a, operationStart, operationEnd, operandStart);
  StatementState& st = a.Statement;
  const SourceLine& line = a.Line();
  // LineLength includes the appended blank, so an operation starts below it; a line holding only a
  // label fails the test and is a statement without operation.
  const bool hasOperation = operationStart < line.LineLength;
  const uint16_t slot = hasOperation ? FindOperation(a.Tables, line.Span(operationStart, operationEnd)) : 0;
  // The mnemonic table comes first, so a macro is looked for only under a name that is no
  // operation, and not inside a definition or a false block.
  if (!a.Macros.MacroDefinitionMode && hasOperation && slot == 0 && a.Run.AssemblyEnabled) {
    const uint16_t macro = FindMacroName(a, operationStart, operationEnd);
    if (macro != 0) {
      // The call line is finished by its expansion: no end steps, no length.
      if (a.Debug.Active && a.Run.PassNumber == 2) NoteDebugStatement(a, kClassNoOperation);
      MacroCall(a, macro, operandStart);
      return;
    }
    if (!a.Options.TextMode) ReportError(a, kErrorUnknownOperation, a.Source.LineNumber, 11);
  }
  const MnemonicEntry& entry = a.Tables.MnemonicTable[slot];
  StatementClass statementClass = hasOperation ? entry.Class : kClassNoOperation;
  if (statementClass <= 100 && a.Options.TextMode) statementClass = kClassNoOperation;
  st.Class = statementClass;
  if (!a.Macros.MacroDefinitionMode && a.Options.TextMode && line.At(operationStart) == '\'')
    ++st.OperationStart;  // the quote is not listed
  // In a macro definition only these classes reach Dispatch; the other lines just get their fields
  // bounded for the listing.
  const bool carriedOut = !a.Macros.MacroDefinitionMode || statementClass >= kClassConditionalEnd ||
                          statementClass == kClassMacroEnd || statementClass == kClassMacro;
  if (!carriedOut) {
    st.OperandEnd = NextBlankAfter(line, operandStart);
    if (statementClass == kClassInherent || statementClass == kClassInherentPrefixed) {
      st.OperandEmpty = true;
      st.CommentStart = operandStart;
    }
    st.NoAddressFlag = true;
  } else {
    // Reported here and not in DefineLabel because the class is needed: a set statement may name a
    // symbol that exists already.
    if (st.DuplicateLabel && statementClass != kClassSet)
      ReportError(a, kErrorDuplicateLabel, a.Source.LineNumber, 1);
    st.DuplicateLabel = false;
    Dispatch(a, entry, statementClass, operandStart);
  }
  if (a.Run.PassNumber == 2) EndStatementPass2(a, statementClass);
  if (!a.Run.AssemblyEnabled) st.StatementLength = 0;
  ReloadLineSwitches(a);
  // Added last, so that the end steps above work with the counter as it stood before this length
  // was added. The sum wraps at 16 bits: FFFE plus 3 gives 0001.
  a.Run.LocationCounter = static_cast<uint16_t>(a.Run.LocationCounter + st.StatementLength);
}

}  // namespace zq

#include "assembler/encoder.h"

#include "assembler/assembly.h"
#include "assembler/errors.h"
#include "assembler/expressions.h"

namespace zq {

namespace {

// Rows of the offset table that the encoder treats apart.
constexpr int kRowImmediateByte = 1;       // class 5: an immediate value is one byte
constexpr int kRowNoDirectByValue = 3;     // class 7: "<" is not range-checked
constexpr int kRowBitManipulation = 10;    // class 14
constexpr int kRowBitBranch = 11;          // class 15
constexpr int kDirectLimit = 256;          // a known value below it may use Direct
constexpr int kColumnOperand = 21;         // the first column of the operand field
constexpr int kColumnAfterPrefix = 22;

StatementState& Statement(Assembly& assembly) { return assembly.Statement; }

bool IsPass2(const Assembly& assembly) { return assembly.Run.PassNumber == 2; }

char UpperAt(const Assembly& assembly, int position) {
  const char c = assembly.Line().At(position);
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void Report(Assembly& assembly, int number, int column) {
  ReportError(assembly, static_cast<int16_t>(number), assembly.Source.LineNumber,
              static_cast<int16_t>(column));
}

bool IsBitClass(StatementClass c) { return c == kClassBitManipulation || c == kClassBitBranch; }

bool IsIndexed(AddressingMode mode) {
  return mode == AddressingMode::IndexedX || mode == AddressingMode::IndexedY;
}

// The value of the last Expression, kept in the slot it took (slot 0, unused, should
// an operand ever take more values than the slots hold).
uint16_t& LastOperand(Assembly& assembly) {
  StatementState& s = Statement(assembly);
  const int slot = s.NextOperandSlot - 1;
  return s.OperandValues[slot >= 1 && slot <= kOperandSlots ? slot : 0];
}

uint16_t EvaluateOperand(Assembly& assembly, int& position, const CharSet& terminators) {
  const uint16_t value = Expression(assembly, position, terminators);
  StoreOperandValue(assembly, value);
  return value;
}

// "X" or "Y" after a comma (or a blank) names the index register.
AddressingMode IndexRegister(char upper, AddressingMode otherwise) {
  if (upper == 'X') return AddressingMode::IndexedX;
  if (upper == 'Y') return AddressingMode::IndexedY;
  return otherwise;
}

// ",X" or ",Y": an index with offset 0, which needs no evaluation.
AddressingMode ZeroOffsetIndex(Assembly& assembly, int p) {
  StatementState& s = Statement(assembly);
  s.OperandEnd = p + 2;
  s.OperandValues[1] = 0;
  s.NextOperandSlot = 2;
  const AddressingMode mode = IndexRegister(UpperAt(assembly, p + 1), AddressingMode::Relative);
  if (mode != AddressingMode::Relative) return mode;
  Report(assembly, kErrorBadIndex, kColumnAfterPrefix);
  return AddressingMode::IndexedX;
}

// A first field ended by a blank: the bit classes with blank separators look at the
// next field; every other operand is evaluated now, so that both passes choose
// Direct or Extended from the same value and ValueKnown.
AddressingMode FieldEndedByBlank(Assembly& assembly, StatementClass cls, int p, int q) {
  if (IsBitClass(cls) && assembly.Options.BlankIndexMode)
    return IndexRegister(UpperAt(assembly, q + 1), AddressingMode::Direct);
  const uint16_t value = EvaluateOperand(assembly, p, kBlankSet);
  Statement(assembly).OperandEnd = p;
  const bool direct = cls != kClassNoDirectByValue && value < kDirectLimit && assembly.Expr.ValueKnown;
  return direct ? AddressingMode::Direct : AddressingMode::Extended;
}

// A first field ended by a comma: an index register, or for the bit classes the mask.
AddressingMode FieldEndedByComma(Assembly& assembly, StatementClass cls, int q) {
  const char next = UpperAt(assembly, q + 1);
  const AddressingMode mode = IndexRegister(next, AddressingMode::Relative);
  if (mode != AddressingMode::Relative) return mode;
  if (IsBitClass(cls) && (next == '#' || assembly.Options.BlankIndexMode)) return AddressingMode::Direct;
  Report(assembly, kErrorMalformedOperand, ColumnOf(assembly, q));
  return AddressingMode::IndexedX;
}

// Moves p from the end of the address field to the first character of a bit mask:
// over commas (and blanks with BlankIndexMode), an index register letter and the "#".
// It stops behind the first "#", and a letter counts as the register only when a
// separator or "#" follows it, so that a mask such as #XMASK keeps its name.
void SkipToMask(const Assembly& assembly, int& p, bool blankIndexMode) {
  const SourceLine& line = assembly.Line();
  auto isSeparator = [&](char c) { return c == ',' || (blankIndexMode && c == ' '); };
  int q = p + 1;
  while (q <= line.LineLength) {
    const char c = UpperAt(assembly, q);
    if (c == '#') { ++q; break; }
    if (isSeparator(c) || ((c == 'X' || c == 'Y') && (isSeparator(line.At(q + 1)) || line.At(q + 1) == '#'))) {
      ++q;
      continue;
    }
    break;
  }
  p = q;
}

// The first value of the operand when DetectAddressingMode did not evaluate it:
// the prefixes are passed, and an indexed operand's end passes ",X" or ",Y".
int EvaluateFirstOperand(Assembly& assembly, StatementClass cls, int& p) {
  StatementState& s = Statement(assembly);
  p -= 1;
  SkipWhile(assembly.Line(), p, kPrefixSet);
  const int column = ColumnOf(assembly, p);
  EvaluateOperand(assembly, p, kCommaBlankSet);
  const AddressingMode mode = s.AddressingMode;
  const bool checked = IsIndexed(mode) || (mode == AddressingMode::Direct && OffsetRowOf(cls) != kRowNoDirectByValue);
  if (checked && cls > kClassBranchPrefixed) CheckByteRange(assembly, kErrorAddressRange, s.OperandValues[1], column);
  s.OperandEnd = assembly.Line().At(p) == ',' && IsIndexed(mode) ? p + 2 : p;
  if (assembly.Line().At(s.OperandEnd) == ')') s.OperandEnd += 1;
  return column;
}

// The mask of classes 14 and 15, and the branch target of class 15.
void EncodeBitOperands(Assembly& assembly, StatementClass cls, int p, int column) {
  StatementState& s = Statement(assembly);
  const bool blankIndexMode = assembly.Options.BlankIndexMode;
  CheckByteRange(assembly, kErrorBadIndex, s.OperandValues[1], column);
  SkipToMask(assembly, p, blankIndexMode);
  column = ColumnOf(assembly, p);
  if (assembly.Line().At(p - 1) != '#' && !blankIndexMode) Report(assembly, kErrorModeNotAvailable, column);
  EvaluateOperand(assembly, p, kCommaBlankSet);
  CheckByteRange(assembly, kErrorByteRange, LastOperand(assembly), column);
  if (OffsetRowOf(cls) == kRowBitBranch) {
    p += 1;  // over the comma or blank before the target
    s.OperandEnd = p;
    EvaluateOperand(assembly, p, kBlankSet);
    RelativeOffset(assembly, LastOperand(assembly),
                   static_cast<uint16_t>(assembly.Run.LocationCounter + s.StatementLength), s.OperandEnd);
  }
  s.OperandEnd = p;
}

void EncodeNoOperand(Assembly& assembly, const MnemonicEntry& entry) {
  StatementState& s = Statement(assembly);
  s.StatementLength = entry.Class;
  if (!IsPass2(assembly)) return;
  s.OpcodeValue = entry.Opcode;
  s.OpcodeWidth = entry.Class;
}

void EncodeBranch(Assembly& assembly, const MnemonicEntry& entry, int operandStart) {
  StatementState& s = Statement(assembly);
  s.StatementLength = entry.Class - 1;
  if (!IsPass2(assembly)) return;
  s.AddressingMode = AddressingMode::Relative;
  s.OpcodeValue = entry.Opcode;
  s.OpcodeWidth = entry.Class - 2;
  EncodeOperands(assembly, entry.Class, operandStart);
  RelativeOffset(assembly, s.OperandValues[1],
                 static_cast<uint16_t>(assembly.Run.LocationCounter + s.StatementLength), operandStart);
}

void EncodeTableDriven(Assembly& assembly, const MnemonicEntry& entry, int operandStart) {
  StatementState& s = Statement(assembly);
  s.AddressingMode = DetectAddressingMode(assembly, entry.Class, operandStart);
  s.OffsetRow = OffsetRowOf(entry.Class);
  if (OffsetCell(assembly.Tables, s.AddressingMode, s.OffsetRow).OpcodeOffset == kModeNotAvailable) {
    Report(assembly, kErrorModeNotAvailable, kColumnOperand);
    s.AddressingMode = AddressingMode::IndexedX;
  }
  const OffsetEntry& cell = OffsetCell(assembly.Tables, s.AddressingMode, s.OffsetRow);
  s.StatementLength = cell.Length;
  if (!IsPass2(assembly)) return;
  EncodeOperands(assembly, entry.Class, operandStart);
  if (s.AddressingMode == AddressingMode::Immediate && s.OffsetRow == kRowImmediateByte)
    CheckByteRange(assembly, kErrorByteRange, s.OperandValues[1], kColumnAfterPrefix);
  s.OpcodeValue = static_cast<uint16_t>(entry.Opcode + cell.OpcodeOffset);
  s.OpcodeWidth = s.OpcodeValue > 0xFF ? 2 : 1;
}

}  // namespace

void EncodeInstruction(Assembly& assembly, const MnemonicEntry& entry, int operandStart) {
  if (entry.Class == kClassInherent || entry.Class == kClassInherentPrefixed)
    EncodeNoOperand(assembly, entry);
  else if (entry.Class == kClassBranch || entry.Class == kClassBranchPrefixed)
    EncodeBranch(assembly, entry, operandStart);
  // The loader refuses a class whose row is missing; tables filled otherwise get no
  // encoding for it rather than a read of an empty row.
  else if (OffsetRowOf(entry.Class) != 0 && OffsetRowOf(entry.Class) <= assembly.Tables.OffsetRowCount)
    EncodeTableDriven(assembly, entry, operandStart);
}

AddressingMode DetectAddressingMode(Assembly& assembly, StatementClass cls, int p) {
  switch (assembly.Line().At(p)) {
    case '#': return AddressingMode::Immediate;
    case '<': return AddressingMode::Direct;
    case '>': return AddressingMode::Extended;
    case ',': return ZeroOffsetIndex(assembly, p);
    default: break;
  }
  int q = p, start = p;
  ScanField(assembly.Line(), q, start, kCommaBlankSet);
  Statement(assembly).OperandEnd = q;
  if (assembly.Line().At(q) == ',') return FieldEndedByComma(assembly, cls, q);
  return FieldEndedByBlank(assembly, cls, p, q);
}

void EncodeOperands(Assembly& assembly, StatementClass cls, int p) {
  int column = ColumnOf(assembly, p);
  if (Statement(assembly).NextOperandSlot == 1) column = EvaluateFirstOperand(assembly, cls, p);
  const int row = OffsetRowOf(cls);
  if (row == kRowBitManipulation || row == kRowBitBranch) EncodeBitOperands(assembly, cls, p, column);
}

void CheckByteRange(Assembly& assembly, int errorNumber, uint16_t& value, int column) {
  if (value > 0xFF && value < 0xFF00) {
    Report(assembly, errorNumber, column);
    value = 0;
  }
}

void RelativeOffset(Assembly& assembly, uint16_t& value, uint16_t base, int position) {
  value = static_cast<uint16_t>(value - base);
  const int displacement = static_cast<int16_t>(value);
  if (displacement > 127 || displacement < -128) Report(assembly, kErrorBranchRange, ColumnOf(assembly, position));
}

}  // namespace zq

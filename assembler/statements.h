#pragma once
// One line's effect on the assembly: label, operation, operand and comment found,
// the label defined, the operation dispatched by its class, the output produced.
#include <array>
#include <cstdint>

#include "assembler/mnemonic_tables.h"

namespace zq {

struct Assembly;

constexpr int kCodeTextCapacity = 160;  // hexadecimal characters: 80 bytes
constexpr int kOperandSlots = 3;        // values an instruction keeps

/// The positions, flags and output description of the line being processed.
struct StatementState {
  // Field positions in the line buffer, for the scans and the listing.
  int ScanPosition = 0;
  int LabelStart = 1;
  int LabelEnd = 1;
  int OperationStart = 1;
  int OperationEnd = 1;
  int OperandStart = 1;
  int OperandEnd = 1;
  int CommentStart = 1;

  // Per line.
  bool LabelPresent = false;
  bool LabelNewlyDefined = false;
  bool DuplicateLabel = false;
  bool LineToBeProcessed = true;
  bool FromMacroExpansion = false;

  // Per statement.
  StatementClass Class = kClassNoOperation;
  uint16_t StatementLength = 0;
  uint16_t OpcodeValue = 0;
  uint8_t OpcodeWidth = 0;
  std::array<uint16_t, kOperandSlots + 1> OperandValues{};  // slots 1..3
  uint8_t NextOperandSlot = 1;  // values kept: NextOperandSlot - 1
  zq::AddressingMode AddressingMode = zq::AddressingMode::Relative;
  int OffsetRow = 0;
  bool NoAddressFlag = false;
  bool OperandEmpty = false;  // instructions without operand: the comment starts at the operand

  // What the statement puts out (S-records and the listing's code column).
  std::array<char, kCodeTextCapacity> CodeText{};
  int CodeTextLength = 0;
  std::array<char, 4> AddressText{' ', ' ', ' ', ' '};
  bool AppendCodeFlag = true;
  bool ContiguousFlag = true;
};

/// Stores `value` in OperandValues slot NextOperandSlot - 1 when that is a slot (1..3).
void StoreOperandValue(Assembly& assembly, uint16_t value);

/// Appends the last `digits` hexadecimal digits of `value` to CodeText while it has room.
void AppendCodeText(Assembly& assembly, uint16_t value, int digits);

/// Prepares the line buffer's new line: field positions, flags, the scan at its
/// first non-blank character, CodeText and the length emptied.
void ResetLineScan(Assembly& assembly);

/// Processes the line in the buffer (when it is marked to be processed).
void ProcessLine(Assembly& assembly);

/// Looks the operation up and carries the statement out, with its end steps.
void ProcessStatement(Assembly& assembly, int operationStart, int operationEnd, int operandStart);

}  // namespace zq

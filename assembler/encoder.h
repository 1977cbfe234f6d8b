#pragma once
// Machine instructions: the length of every instruction (both passes, chosen the same way
// in each) and in pass 2 its opcode and operand values, from the mnemonic tables.
#include <cstdint>

#include "assembler/mnemonic_tables.h"

namespace zq {

struct Assembly;

/// Sizes the instruction of `entry` (classes 1 to 15) whose operand starts at
/// `operandStart`: sets StatementLength; in pass 2 also OpcodeValue, OpcodeWidth and
/// OperandValues. Errors are reported and the statement goes on with 0 for a bad value.
void EncodeInstruction(Assembly& assembly, const MnemonicEntry& entry, int operandStart);

/// The addressing mode that the operand text at `operandStart` selects for a class 5 to
/// 15 instruction; a plain operand is evaluated here (slot 1) to choose Direct/Extended.
AddressingMode DetectAddressingMode(Assembly& assembly, StatementClass statementClass,
                                    int operandStart);

/// Pass 2: evaluates and range-checks the operand values of a class 3 to 15 instruction
/// whose AddressingMode has been set.
void EncodeOperands(Assembly& assembly, StatementClass statementClass, int operandStart);

/// Reports `errorNumber` at `column` and zeroes `value` when it lies outside the byte
/// range (0..0xFF and 0xFF00..0xFFFF, i.e. -256..255, pass).
void CheckByteRange(Assembly& assembly, int errorNumber, uint16_t& value, int column);

/// Turns a target address into its displacement from `base`, the address after the
/// instruction; error 250 (at the column of `position`) outside -128..127.
void RelativeOffset(Assembly& assembly, uint16_t& value, uint16_t base, int position);

}  // namespace zq

#pragma once
// What the data sheet says of the instructions (every form with its opcode,
// length, cycles and flags), the control registers and the directives, for
// hover and completion.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::ls {

/// One row of the instruction table: one addressing form of one mnemonic.
struct InstructionForm {
  std::string Mnemonic;
  std::string Mode;    // INH, IMM, DIR, EXT, IDX, IDY, REL
  std::string Opcode;  // hexadecimal bytes without blanks, prefix first ("18A6")
  std::string Operand;
  int Length = 0;
  int Cycles = -1;  // -1: the table gives none
  std::string Flags;
  std::string Operation;
};

/// A control register of the chip.
struct ChipRegister {
  uint16_t Address = 0;
  std::string Name;
  std::string Bits;
};

/// A directive: its names and what it does, in a line.
struct DirectiveInfo {
  std::string_view Name;
  std::string_view Syntax;
  std::string_view Text;
};

/// Every form of the table, in its order.
const std::vector<InstructionForm>& InstructionForms();
/// The forms of `mnemonic` (case does not count); empty when it is none.
const std::vector<const InstructionForm*>& FormsOf(std::string_view mnemonic);
/// The form whose opcode begins the hexadecimal `code` (a prefix and its
/// opcode, or one opcode byte); null when none does.
const InstructionForm* FormOfCode(std::string_view code);
/// Every control register, in address order.
const std::vector<ChipRegister>& ChipRegisters();
/// The register named `name` (case does not count), or null.
const ChipRegister* RegisterNamed(std::string_view name);
/// Every directive name.
const std::vector<DirectiveInfo>& Directives();
/// The directive named `name` (case does not count; five characters count), or null.
const DirectiveInfo* DirectiveNamed(std::string_view name);

}  // namespace zq::ls

/*
 * Feeds bytes of the chip's memory to the table decoder through PeekByte, so showing code never
 * disturbs the chip.
 */
#include "chip/opcodes.h"

#include "chip/memory_map.h"

namespace zqsim {

zqdis::Instruction DecodeAt(const Chip& chip, uint16_t address) {
  uint8_t bytes[zqdis::kLongestInstruction];
  // The length is unknown before decoding, so the longest form is read; addresses wrap from $FFFF
  // to $0000.
  for (int i = 0; i < zqdis::kLongestInstruction; ++i) bytes[i] = PeekByte(chip, static_cast<uint16_t>(address + i));
  return zqdis::Decode(address, bytes);
}

Disassembly Disassemble(const Chip& chip, uint16_t address, const zqdis::Names* names) {
  const zqdis::Instruction instruction = DecodeAt(chip, address);
  zqdis::TextStyle style;
  style.names = names;
  return {zqdis::InstructionText(instruction, style), instruction.length};
}

}  // namespace zqsim

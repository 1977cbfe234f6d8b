#pragma once
// What the data sheet says of every opcode: mnemonic, operand form, length
// and cycles. The CPU charges its cycles from here and nowhere else, and the
// trace disassembles with it.
#include <cstdint>
#include <string>

#include "simulator/chip.h"

namespace zqsim {

enum class Mode : uint8_t {
  Inh, Rel, Imm, Imm16, Dir, Ext, Idx, Idy,
  DirBit, IdxBit, IdyBit,                     // address or offset, mask
  DirBitBranch, IdxBitBranch, IdyBitBranch,   // address or offset, mask, displacement
};

struct OpcodeInfo {
  const char* mnemonic = nullptr;  // nullptr: an illegal opcode
  Mode mode = Mode::Inh;
  uint8_t length = 0;  // with the prefix byte
  uint8_t cycles = 0;
};

/// Page 0 holds the opcodes without prefix; 1, 2, 3 those after $18, $1A, $CD.
enum Page : uint8_t { kPageNone = 0, kPage18 = 1, kPage1A = 2, kPageCD = 3 };

/// The page that a prefix byte opens, or kPageNone when `opcode` is no prefix.
inline Page PrefixPage(uint8_t opcode) {
  return opcode == 0x18 ? kPage18 : opcode == 0x1A ? kPage1A : opcode == 0xCD ? kPageCD : kPageNone;
}

const OpcodeInfo& InfoFor(Page page, uint8_t opcode);

/// The instruction at `address` as "MNEMONIC operand" and its length; what
/// an illegal opcode gives is "???" with the length of the bytes read.
struct Disassembly {
  std::string text;
  uint8_t length = 1;
};
Disassembly Disassemble(const Chip& chip, uint16_t address);

}  // namespace zqsim

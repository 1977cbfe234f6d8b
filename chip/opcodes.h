#pragma once
// The simulator's view of the instruction decoder: the CPU charges its
// cycles from the decoder's table, and the trace and the monitor show the
// instruction at an address of the chip with it.
#include <cstdint>
#include <string>

#include "disassembler/decoder.h"
#include "chip/chip.h"

namespace zqsim {

using zqdis::InfoFor;
using zqdis::kPage18;
using zqdis::kPage1A;
using zqdis::kPageCD;
using zqdis::kPageNone;
using zqdis::Mode;
using zqdis::OpcodeInfo;
using zqdis::Page;
using zqdis::PrefixPage;

/// The instruction at `address` of the chip as memory shows it (no side effects).
zqdis::Instruction DecodeAt(const Chip& chip, uint16_t address);

/// The instruction at `address` as "MNEMONIC operand" and its length; what
/// an illegal opcode gives is "???" with the length of the bytes read.
struct Disassembly {
  std::string text;
  uint8_t length = 1;
};
Disassembly Disassemble(const Chip& chip, uint16_t address, const zqdis::Names* names = nullptr);

}  // namespace zqsim

/*
 * Holds four constant opcode tables of 256 rows, one per page, and works everything else out from
 * them. Decode picks the page from a possible prefix byte, finds the row and fills an Instruction
 * that points at it. FlowOf and InstructionText then work from that Instruction and never go back
 * to the bytes. No state is kept between calls, so instructions may be decoded in any order.
 * FlowOf recognises instructions by their mnemonic text, so renaming a table row can change how
 * code is followed as well as how it prints.
 */
#include "disassembler/decoder.h"

#include <array>
#include <cstring>

#include "common/hex_text.h"

namespace zqdis {
namespace {

// Generated from the data sheet's instruction table: one row per opcode
// (where two mnemonics share an opcode, the first in the data sheet's order).
// The TEST opcode has no cycle count: it halts the simulation.
constexpr std::array<OpcodeInfo, 256> kPage1Info = [] {
  // Rows start with a null mnemonic, and that is what marks an opcode as illegal: $41 gets no row
  // below, so Decode leaves its info null. The rows for $18, $1A and $CD stay blank too, because
  // Decode takes those bytes as prefixes before it looks anything up on this page.
  std::array<OpcodeInfo, 256> t{};
  t[0x00] = {"TEST", Mode::Inh, 1, 0};
  t[0x01] = {"NOP", Mode::Inh, 1, 2};
  t[0x02] = {"IDIV", Mode::Inh, 1, 41};
  t[0x03] = {"FDIV", Mode::Inh, 1, 41};
  t[0x04] = {"LSRD", Mode::Inh, 1, 3};
  t[0x05] = {"ASLD", Mode::Inh, 1, 3};
  t[0x06] = {"TAP", Mode::Inh, 1, 2};
  t[0x07] = {"TPA", Mode::Inh, 1, 2};
  t[0x08] = {"INX", Mode::Inh, 1, 3};
  t[0x09] = {"DEX", Mode::Inh, 1, 3};
  t[0x0A] = {"CLV", Mode::Inh, 1, 2};
  t[0x0B] = {"SEV", Mode::Inh, 1, 2};
  t[0x0C] = {"CLC", Mode::Inh, 1, 2};
  t[0x0D] = {"SEC", Mode::Inh, 1, 2};
  t[0x0E] = {"CLI", Mode::Inh, 1, 2};
  t[0x0F] = {"SEI", Mode::Inh, 1, 2};
  t[0x10] = {"SBA", Mode::Inh, 1, 2};
  t[0x11] = {"CBA", Mode::Inh, 1, 2};
  // Length 4 counts opcode, address, mask and displacement. Decode adds the length to the address
  // to find where the displacement counts from, so a wrong length here would also move the branch
  // target.
  t[0x12] = {"BRSET", Mode::DirBitBranch, 4, 6};
  t[0x13] = {"BRCLR", Mode::DirBitBranch, 4, 6};
  t[0x14] = {"BSET", Mode::DirBit, 3, 6};
  t[0x15] = {"BCLR", Mode::DirBit, 3, 6};
  t[0x16] = {"TAB", Mode::Inh, 1, 2};
  t[0x17] = {"TBA", Mode::Inh, 1, 2};
  t[0x19] = {"DAA", Mode::Inh, 1, 2};
  t[0x1B] = {"ABA", Mode::Inh, 1, 2};
  t[0x1C] = {"BSET", Mode::IdxBit, 3, 7};
  t[0x1D] = {"BCLR", Mode::IdxBit, 3, 7};
  t[0x1E] = {"BRSET", Mode::IdxBitBranch, 4, 7};
  t[0x1F] = {"BRCLR", Mode::IdxBitBranch, 4, 7};
  t[0x20] = {"BRA", Mode::Rel, 2, 3};
  t[0x21] = {"BRN", Mode::Rel, 2, 3};
  t[0x22] = {"BHI", Mode::Rel, 2, 3};
  t[0x23] = {"BLS", Mode::Rel, 2, 3};
  // Also known as BHS, as $25 is also BLO; only the names given here can come out in the text.
  t[0x24] = {"BCC", Mode::Rel, 2, 3};
  t[0x25] = {"BCS", Mode::Rel, 2, 3};
  t[0x26] = {"BNE", Mode::Rel, 2, 3};
  t[0x27] = {"BEQ", Mode::Rel, 2, 3};
  t[0x28] = {"BVC", Mode::Rel, 2, 3};
  t[0x29] = {"BVS", Mode::Rel, 2, 3};
  t[0x2A] = {"BPL", Mode::Rel, 2, 3};
  t[0x2B] = {"BMI", Mode::Rel, 2, 3};
  t[0x2C] = {"BGE", Mode::Rel, 2, 3};
  t[0x2D] = {"BLT", Mode::Rel, 2, 3};
  t[0x2E] = {"BGT", Mode::Rel, 2, 3};
  t[0x2F] = {"BLE", Mode::Rel, 2, 3};
  t[0x30] = {"TSX", Mode::Inh, 1, 3};
  t[0x31] = {"INS", Mode::Inh, 1, 3};
  t[0x32] = {"PULA", Mode::Inh, 1, 4};
  t[0x33] = {"PULB", Mode::Inh, 1, 4};
  t[0x34] = {"DES", Mode::Inh, 1, 3};
  t[0x35] = {"TXS", Mode::Inh, 1, 3};
  t[0x36] = {"PSHA", Mode::Inh, 1, 3};
  t[0x37] = {"PSHB", Mode::Inh, 1, 3};
  t[0x38] = {"PULX", Mode::Inh, 1, 5};
  t[0x39] = {"RTS", Mode::Inh, 1, 5};
  t[0x3A] = {"ABX", Mode::Inh, 1, 3};
  t[0x3B] = {"RTI", Mode::Inh, 1, 12};
  t[0x3C] = {"PSHX", Mode::Inh, 1, 4};
  t[0x3D] = {"MUL", Mode::Inh, 1, 10};
  t[0x3E] = {"WAI", Mode::Inh, 1, 14};
  t[0x3F] = {"SWI", Mode::Inh, 1, 14};
  t[0x40] = {"NEGA", Mode::Inh, 1, 2};
  t[0x43] = {"COMA", Mode::Inh, 1, 2};
  t[0x44] = {"LSRA", Mode::Inh, 1, 2};
  t[0x46] = {"RORA", Mode::Inh, 1, 2};
  t[0x47] = {"ASRA", Mode::Inh, 1, 2};
  t[0x48] = {"ASLA", Mode::Inh, 1, 2};
  t[0x49] = {"ROLA", Mode::Inh, 1, 2};
  t[0x4A] = {"DECA", Mode::Inh, 1, 2};
  t[0x4C] = {"INCA", Mode::Inh, 1, 2};
  t[0x4D] = {"TSTA", Mode::Inh, 1, 2};
  t[0x4F] = {"CLRA", Mode::Inh, 1, 2};
  t[0x50] = {"NEGB", Mode::Inh, 1, 2};
  t[0x53] = {"COMB", Mode::Inh, 1, 2};
  t[0x54] = {"LSRB", Mode::Inh, 1, 2};
  t[0x56] = {"RORB", Mode::Inh, 1, 2};
  t[0x57] = {"ASRB", Mode::Inh, 1, 2};
  t[0x58] = {"ASLB", Mode::Inh, 1, 2};
  t[0x59] = {"ROLB", Mode::Inh, 1, 2};
  t[0x5A] = {"DECB", Mode::Inh, 1, 2};
  t[0x5C] = {"INCB", Mode::Inh, 1, 2};
  t[0x5D] = {"TSTB", Mode::Inh, 1, 2};
  t[0x5F] = {"CLRB", Mode::Inh, 1, 2};
  t[0x60] = {"NEG", Mode::Idx, 2, 6};
  t[0x63] = {"COM", Mode::Idx, 2, 6};
  t[0x64] = {"LSR", Mode::Idx, 2, 6};
  t[0x66] = {"ROR", Mode::Idx, 2, 6};
  t[0x67] = {"ASR", Mode::Idx, 2, 6};
  t[0x68] = {"ASL", Mode::Idx, 2, 6};
  t[0x69] = {"ROL", Mode::Idx, 2, 6};
  t[0x6A] = {"DEC", Mode::Idx, 2, 6};
  t[0x6C] = {"INC", Mode::Idx, 2, 6};
  t[0x6D] = {"TST", Mode::Idx, 2, 6};
  t[0x6E] = {"JMP", Mode::Idx, 2, 3};
  t[0x6F] = {"CLR", Mode::Idx, 2, 6};
  t[0x70] = {"NEG", Mode::Ext, 3, 6};
  t[0x73] = {"COM", Mode::Ext, 3, 6};
  t[0x74] = {"LSR", Mode::Ext, 3, 6};
  t[0x76] = {"ROR", Mode::Ext, 3, 6};
  t[0x77] = {"ASR", Mode::Ext, 3, 6};
  t[0x78] = {"ASL", Mode::Ext, 3, 6};
  t[0x79] = {"ROL", Mode::Ext, 3, 6};
  t[0x7A] = {"DEC", Mode::Ext, 3, 6};
  t[0x7C] = {"INC", Mode::Ext, 3, 6};
  t[0x7D] = {"TST", Mode::Ext, 3, 6};
  t[0x7E] = {"JMP", Mode::Ext, 3, 3};
  t[0x7F] = {"CLR", Mode::Ext, 3, 6};
  t[0x80] = {"SUBA", Mode::Imm, 2, 2};
  t[0x81] = {"CMPA", Mode::Imm, 2, 2};
  t[0x82] = {"SBCA", Mode::Imm, 2, 2};
  t[0x83] = {"SUBD", Mode::Imm16, 3, 4};
  t[0x84] = {"ANDA", Mode::Imm, 2, 2};
  t[0x85] = {"BITA", Mode::Imm, 2, 2};
  t[0x86] = {"LDAA", Mode::Imm, 2, 2};
  t[0x88] = {"EORA", Mode::Imm, 2, 2};
  t[0x89] = {"ADCA", Mode::Imm, 2, 2};
  t[0x8A] = {"ORAA", Mode::Imm, 2, 2};
  t[0x8B] = {"ADDA", Mode::Imm, 2, 2};
  t[0x8C] = {"CPX", Mode::Imm16, 3, 4};
  // A call in the relative form, so FlowOf has to recognise it by name before it treats the
  // remaining Rel rows as branches.
  t[0x8D] = {"BSR", Mode::Rel, 2, 6};
  t[0x8E] = {"LDS", Mode::Imm16, 3, 3};
  t[0x8F] = {"XGDX", Mode::Inh, 1, 3};
  t[0x90] = {"SUBA", Mode::Dir, 2, 3};
  t[0x91] = {"CMPA", Mode::Dir, 2, 3};
  t[0x92] = {"SBCA", Mode::Dir, 2, 3};
  t[0x93] = {"SUBD", Mode::Dir, 2, 5};
  t[0x94] = {"ANDA", Mode::Dir, 2, 3};
  t[0x95] = {"BITA", Mode::Dir, 2, 3};
  t[0x96] = {"LDAA", Mode::Dir, 2, 3};
  t[0x97] = {"STAA", Mode::Dir, 2, 3};
  t[0x98] = {"EORA", Mode::Dir, 2, 3};
  t[0x99] = {"ADCA", Mode::Dir, 2, 3};
  t[0x9A] = {"ORAA", Mode::Dir, 2, 3};
  t[0x9B] = {"ADDA", Mode::Dir, 2, 3};
  t[0x9C] = {"CPX", Mode::Dir, 2, 5};
  // The direct form gives the whole target in one byte, so FlowOf counts it as a Call, unlike the
  // indexed forms.
  t[0x9D] = {"JSR", Mode::Dir, 2, 5};
  t[0x9E] = {"LDS", Mode::Dir, 2, 4};
  t[0x9F] = {"STS", Mode::Dir, 2, 4};
  t[0xA0] = {"SUBA", Mode::Idx, 2, 4};
  t[0xA1] = {"CMPA", Mode::Idx, 2, 4};
  t[0xA2] = {"SBCA", Mode::Idx, 2, 4};
  t[0xA3] = {"SUBD", Mode::Idx, 2, 6};
  t[0xA4] = {"ANDA", Mode::Idx, 2, 4};
  t[0xA5] = {"BITA", Mode::Idx, 2, 4};
  t[0xA6] = {"LDAA", Mode::Idx, 2, 4};
  t[0xA7] = {"STAA", Mode::Idx, 2, 4};
  t[0xA8] = {"EORA", Mode::Idx, 2, 4};
  t[0xA9] = {"ADCA", Mode::Idx, 2, 4};
  t[0xAA] = {"ORAA", Mode::Idx, 2, 4};
  t[0xAB] = {"ADDA", Mode::Idx, 2, 4};
  t[0xAC] = {"CPX", Mode::Idx, 2, 6};
  t[0xAD] = {"JSR", Mode::Idx, 2, 6};
  t[0xAE] = {"LDS", Mode::Idx, 2, 5};
  t[0xAF] = {"STS", Mode::Idx, 2, 5};
  t[0xB0] = {"SUBA", Mode::Ext, 3, 4};
  t[0xB1] = {"CMPA", Mode::Ext, 3, 4};
  t[0xB2] = {"SBCA", Mode::Ext, 3, 4};
  t[0xB3] = {"SUBD", Mode::Ext, 3, 6};
  t[0xB4] = {"ANDA", Mode::Ext, 3, 4};
  t[0xB5] = {"BITA", Mode::Ext, 3, 4};
  t[0xB6] = {"LDAA", Mode::Ext, 3, 4};
  t[0xB7] = {"STAA", Mode::Ext, 3, 4};
  t[0xB8] = {"EORA", Mode::Ext, 3, 4};
  t[0xB9] = {"ADCA", Mode::Ext, 3, 4};
  t[0xBA] = {"ORAA", Mode::Ext, 3, 4};
  t[0xBB] = {"ADDA", Mode::Ext, 3, 4};
  t[0xBC] = {"CPX", Mode::Ext, 3, 6};
  t[0xBD] = {"JSR", Mode::Ext, 3, 6};
  t[0xBE] = {"LDS", Mode::Ext, 3, 5};
  t[0xBF] = {"STS", Mode::Ext, 3, 5};
  t[0xC0] = {"SUBB", Mode::Imm, 2, 2};
  t[0xC1] = {"CMPB", Mode::Imm, 2, 2};
  t[0xC2] = {"SBCB", Mode::Imm, 2, 2};
  t[0xC3] = {"ADDD", Mode::Imm16, 3, 4};
  t[0xC4] = {"ANDB", Mode::Imm, 2, 2};
  t[0xC5] = {"BITB", Mode::Imm, 2, 2};
  t[0xC6] = {"LDAB", Mode::Imm, 2, 2};
  t[0xC8] = {"EORB", Mode::Imm, 2, 2};
  t[0xC9] = {"ADCB", Mode::Imm, 2, 2};
  t[0xCA] = {"ORAB", Mode::Imm, 2, 2};
  t[0xCB] = {"ADDB", Mode::Imm, 2, 2};
  t[0xCC] = {"LDD", Mode::Imm16, 3, 3};
  t[0xCE] = {"LDX", Mode::Imm16, 3, 3};
  // Despite its name this does not give Flow::Stop: FlowOf has no case for it, so it ends up as
  // Flow::Next and the bytes after it are followed as code.
  t[0xCF] = {"STOP", Mode::Inh, 1, 2};
  t[0xD0] = {"SUBB", Mode::Dir, 2, 3};
  t[0xD1] = {"CMPB", Mode::Dir, 2, 3};
  t[0xD2] = {"SBCB", Mode::Dir, 2, 3};
  t[0xD3] = {"ADDD", Mode::Dir, 2, 5};
  t[0xD4] = {"ANDB", Mode::Dir, 2, 3};
  t[0xD5] = {"BITB", Mode::Dir, 2, 3};
  t[0xD6] = {"LDAB", Mode::Dir, 2, 3};
  t[0xD7] = {"STAB", Mode::Dir, 2, 3};
  t[0xD8] = {"EORB", Mode::Dir, 2, 3};
  t[0xD9] = {"ADCB", Mode::Dir, 2, 3};
  t[0xDA] = {"ORAB", Mode::Dir, 2, 3};
  t[0xDB] = {"ADDB", Mode::Dir, 2, 3};
  t[0xDC] = {"LDD", Mode::Dir, 2, 4};
  t[0xDD] = {"STD", Mode::Dir, 2, 4};
  t[0xDE] = {"LDX", Mode::Dir, 2, 4};
  t[0xDF] = {"STX", Mode::Dir, 2, 4};
  t[0xE0] = {"SUBB", Mode::Idx, 2, 4};
  t[0xE1] = {"CMPB", Mode::Idx, 2, 4};
  t[0xE2] = {"SBCB", Mode::Idx, 2, 4};
  t[0xE3] = {"ADDD", Mode::Idx, 2, 6};
  t[0xE4] = {"ANDB", Mode::Idx, 2, 4};
  t[0xE5] = {"BITB", Mode::Idx, 2, 4};
  t[0xE6] = {"LDAB", Mode::Idx, 2, 4};
  t[0xE7] = {"STAB", Mode::Idx, 2, 4};
  t[0xE8] = {"EORB", Mode::Idx, 2, 4};
  t[0xE9] = {"ADCB", Mode::Idx, 2, 4};
  t[0xEA] = {"ORAB", Mode::Idx, 2, 4};
  t[0xEB] = {"ADDB", Mode::Idx, 2, 4};
  t[0xEC] = {"LDD", Mode::Idx, 2, 5};
  t[0xED] = {"STD", Mode::Idx, 2, 5};
  t[0xEE] = {"LDX", Mode::Idx, 2, 5};
  t[0xEF] = {"STX", Mode::Idx, 2, 5};
  t[0xF0] = {"SUBB", Mode::Ext, 3, 4};
  t[0xF1] = {"CMPB", Mode::Ext, 3, 4};
  t[0xF2] = {"SBCB", Mode::Ext, 3, 4};
  t[0xF3] = {"ADDD", Mode::Ext, 3, 6};
  t[0xF4] = {"ANDB", Mode::Ext, 3, 4};
  t[0xF5] = {"BITB", Mode::Ext, 3, 4};
  t[0xF6] = {"LDAB", Mode::Ext, 3, 4};
  t[0xF7] = {"STAB", Mode::Ext, 3, 4};
  t[0xF8] = {"EORB", Mode::Ext, 3, 4};
  t[0xF9] = {"ADCB", Mode::Ext, 3, 4};
  t[0xFA] = {"ORAB", Mode::Ext, 3, 4};
  t[0xFB] = {"ADDB", Mode::Ext, 3, 4};
  t[0xFC] = {"LDD", Mode::Ext, 3, 5};
  t[0xFD] = {"STD", Mode::Ext, 3, 5};
  t[0xFE] = {"LDX", Mode::Ext, 3, 5};
  t[0xFF] = {"STX", Mode::Ext, 3, 5};
  return t;
}();

// Opcodes after $18: the unprefixed instructions with Y in place of X, as index or as register.
// Lengths count the prefix, so LDAA at $A6 has 3 bytes here against 2 on the first page, and 5
// cycles against 4.
constexpr std::array<OpcodeInfo, 256> kPage18Info = [] {
  std::array<OpcodeInfo, 256> t{};
  t[0x08] = {"INY", Mode::Inh, 2, 4};
  t[0x09] = {"DEY", Mode::Inh, 2, 4};
  t[0x1C] = {"BSET", Mode::IdyBit, 4, 8};
  t[0x1D] = {"BCLR", Mode::IdyBit, 4, 8};
  t[0x1E] = {"BRSET", Mode::IdyBitBranch, 5, 8};
  t[0x1F] = {"BRCLR", Mode::IdyBitBranch, 5, 8};
  t[0x30] = {"TSY", Mode::Inh, 2, 4};
  t[0x35] = {"TYS", Mode::Inh, 2, 4};
  t[0x38] = {"PULY", Mode::Inh, 2, 6};
  t[0x3A] = {"ABY", Mode::Inh, 2, 4};
  t[0x3C] = {"PSHY", Mode::Inh, 2, 5};
  t[0x60] = {"NEG", Mode::Idy, 3, 7};
  t[0x63] = {"COM", Mode::Idy, 3, 7};
  t[0x64] = {"LSR", Mode::Idy, 3, 7};
  t[0x66] = {"ROR", Mode::Idy, 3, 7};
  t[0x67] = {"ASR", Mode::Idy, 3, 7};
  t[0x68] = {"ASL", Mode::Idy, 3, 7};
  t[0x69] = {"ROL", Mode::Idy, 3, 7};
  t[0x6A] = {"DEC", Mode::Idy, 3, 7};
  t[0x6C] = {"INC", Mode::Idy, 3, 7};
  t[0x6D] = {"TST", Mode::Idy, 3, 7};
  t[0x6E] = {"JMP", Mode::Idy, 3, 4};
  t[0x6F] = {"CLR", Mode::Idy, 3, 7};
  t[0x8C] = {"CPY", Mode::Imm16, 4, 5};
  t[0x8F] = {"XGDY", Mode::Inh, 2, 4};
  t[0x9C] = {"CPY", Mode::Dir, 3, 6};
  t[0xA0] = {"SUBA", Mode::Idy, 3, 5};
  t[0xA1] = {"CMPA", Mode::Idy, 3, 5};
  t[0xA2] = {"SBCA", Mode::Idy, 3, 5};
  t[0xA3] = {"SUBD", Mode::Idy, 3, 7};
  t[0xA4] = {"ANDA", Mode::Idy, 3, 5};
  t[0xA5] = {"BITA", Mode::Idy, 3, 5};
  t[0xA6] = {"LDAA", Mode::Idy, 3, 5};
  t[0xA7] = {"STAA", Mode::Idy, 3, 5};
  t[0xA8] = {"EORA", Mode::Idy, 3, 5};
  t[0xA9] = {"ADCA", Mode::Idy, 3, 5};
  t[0xAA] = {"ORAA", Mode::Idy, 3, 5};
  t[0xAB] = {"ADDA", Mode::Idy, 3, 5};
  t[0xAC] = {"CPY", Mode::Idy, 3, 7};
  t[0xAD] = {"JSR", Mode::Idy, 3, 7};
  t[0xAE] = {"LDS", Mode::Idy, 3, 6};
  t[0xAF] = {"STS", Mode::Idy, 3, 6};
  t[0xBC] = {"CPY", Mode::Ext, 4, 7};
  t[0xCE] = {"LDY", Mode::Imm16, 4, 4};
  t[0xDE] = {"LDY", Mode::Dir, 3, 5};
  t[0xDF] = {"STY", Mode::Dir, 3, 5};
  t[0xE0] = {"SUBB", Mode::Idy, 3, 5};
  t[0xE1] = {"CMPB", Mode::Idy, 3, 5};
  t[0xE2] = {"SBCB", Mode::Idy, 3, 5};
  t[0xE3] = {"ADDD", Mode::Idy, 3, 7};
  t[0xE4] = {"ANDB", Mode::Idy, 3, 5};
  t[0xE5] = {"BITB", Mode::Idy, 3, 5};
  t[0xE6] = {"LDAB", Mode::Idy, 3, 5};
  t[0xE7] = {"STAB", Mode::Idy, 3, 5};
  t[0xE8] = {"EORB", Mode::Idy, 3, 5};
  t[0xE9] = {"ADCB", Mode::Idy, 3, 5};
  t[0xEA] = {"ORAB", Mode::Idy, 3, 5};
  t[0xEB] = {"ADDB", Mode::Idy, 3, 5};
  t[0xEC] = {"LDD", Mode::Idy, 3, 6};
  t[0xED] = {"STD", Mode::Idy, 3, 6};
  t[0xEE] = {"LDY", Mode::Idy, 3, 6};
  t[0xEF] = {"STY", Mode::Idy, 3, 6};
  t[0xFE] = {"LDY", Mode::Ext, 4, 6};
  t[0xFF] = {"STY", Mode::Ext, 4, 6};
  return t;
}();

// Opcodes after $1A: CPD at the places of SUBD, and the compare, load and store of Y indexed by X.
// The last three cannot be had with $18, which changes the index as well: $18 $EE is LDY with ,Y
// and $1A $EE is LDY with ,X.
constexpr std::array<OpcodeInfo, 256> kPage1AInfo = [] {
  std::array<OpcodeInfo, 256> t{};
  t[0x83] = {"CPD", Mode::Imm16, 4, 5};
  t[0x93] = {"CPD", Mode::Dir, 3, 6};
  t[0xA3] = {"CPD", Mode::Idx, 3, 7};
  t[0xAC] = {"CPY", Mode::Idx, 3, 7};
  t[0xB3] = {"CPD", Mode::Ext, 4, 7};
  t[0xEE] = {"LDY", Mode::Idx, 3, 6};
  t[0xEF] = {"STY", Mode::Idx, 3, 6};
  return t;
}();

// Opcodes after $CD, the reverse case: the compare, load and store of X indexed by Y, and CPD
// indexed by Y.
constexpr std::array<OpcodeInfo, 256> kPageCDInfo = [] {
  std::array<OpcodeInfo, 256> t{};
  t[0xA3] = {"CPD", Mode::Idy, 3, 7};
  t[0xAC] = {"CPX", Mode::Idy, 3, 7};
  t[0xEE] = {"LDX", Mode::Idy, 3, 6};
  t[0xEF] = {"STX", Mode::Idy, 3, 6};
  return t;
}();
// Indexed by the numeric value of Page, so the order must stay that of the enum: no prefix, $18,
// $1A, $CD.
constexpr const std::array<OpcodeInfo, 256>* kPages[4] = {&kPage1Info, &kPage18Info, &kPage1AInfo,
                                                          &kPageCDInfo};


// The caller picks `digits` from the operand form, not from the value, so the width shows which
// form was decoded: address $10 is "$10" when direct and "$0010" when extended.
std::string Hex(uint16_t value, int digits) {
  std::string text(1, '$');
  text += zq::HexText(value, digits);
  return text;
}

// Appending to a text of one character rather than adding a literal in
// front, which GCC 12 warns of falsely at -O3.
std::string Prefixed(char first, const std::string& rest) {
  std::string text(1, first);
  text += rest;
  return text;
}

// `next` is the address after the whole instruction. The inner cast makes $80 to $FF count
// backwards: a BRA at $0100 with displacement $FE goes to $0102 - 2 = $0100, itself, and with $7F
// to $0181. The outer cast wraps the sum to 16 bits, so $FE from $0000 gives $FFFE.
uint16_t BranchTarget(uint16_t next, uint8_t displacement) {
  return static_cast<uint16_t>(next + static_cast<int8_t>(displacement));
}

// Needs a legal instruction, since `info` is dereferenced without a test. The text is compared,
// not the row, because one mnemonic has several rows, such as JSR in its direct, extended and
// indexed forms.
bool Is(const Instruction& i, const char* mnemonic) { return std::strcmp(i.info->mnemonic, mnemonic) == 0; }

// Writes an address as its name, or as hex when there is no name table or the table answers "".
// `i` supplies the place the lookup is made from and the mode that decides on a size prefix.
std::string AddressText(const Instruction& i, uint16_t address, Use use, int digits, const TextStyle& style) {
  std::string name = style.names != nullptr ? style.names->Text(address, use, i.address) : std::string();
  const Mode mode = i.info->mode;
  const bool named = !name.empty();
  if (!named) name = Hex(address, digits);
  if (!style.source) return name;
  // The address would fit the direct form, so the size must be said: $BD $00 $40 is written "JSR
  // >$0040" to keep its three bytes, where the two-byte $9D $40 is "JSR $40". This holds for names
  // as well as numbers.
  if (mode == Mode::Ext && address < 0x100) return Prefixed('>', name);
  // `named` also guards the call, as it can be true only when style.names is not null. A direct
  // address written as a number needs no '<', because its value is there to be read.
  if (mode == Mode::Dir && named && style.names->DefinedLater(address, i.address)) return Prefixed('<', name);
  return name;
}

// JMP and JSR name their operand as a place of the code, not as data.
Use MemoryUse(const Instruction& i, Use data) {
  // Lets a name table tell STAA $1000 from JMP $1000: the first asks with the caller's `data` use,
  // the second with Use::Target. OperandText calls this for the Dir and Ext forms only.
  const Flow flow = FlowOf(i);
  return flow == Flow::Jump || flow == Flow::Call ? Use::Target : data;
}

// Needs a legal instruction. The simple forms return from the switch; the six bit forms leave it
// through the default and are built in steps: address or offset, then mask, then the target if
// they branch. "BRSET $2E,Y,#$20,$0100" passes through all three.
std::string OperandText(const Instruction& i, const TextStyle& style) {
  const Mode mode = i.info->mode;
  switch (mode) {
    case Mode::Inh: return "";
    case Mode::Rel: return AddressText(i, i.target, Use::Target, 4, style);
    case Mode::Imm: return Prefixed('#', Hex(i.operand, 2));
    case Mode::Imm16: return Prefixed('#', Hex(i.operand, 4));
    case Mode::Dir: return AddressText(i, i.operand, MemoryUse(i, Use::Direct), 2, style);
    case Mode::Ext: return AddressText(i, i.operand, MemoryUse(i, Use::Extended), 4, style);
    case Mode::Idx: return Hex(i.operand, 2) + ",X";
    case Mode::Idy: return Hex(i.operand, 2) + ",Y";
    default: break;
  }
  std::string text;
  if (mode == Mode::DirBit || mode == Mode::DirBitBranch) {
    text = AddressText(i, i.operand, Use::BitAddress, 2, style);
  } else {
    // After the test for X, only the two Y forms are left. A new mode without its own case in the
    // switch would land here and be written with ",Y" and a mask.
    text = Hex(i.operand, 2) + (mode == Mode::IdxBit || mode == Mode::IdxBitBranch ? ",X" : ",Y");
  }
  text += ",#";
  text += Hex(i.mask, 2);
  if (mode == Mode::DirBitBranch || mode == Mode::IdxBitBranch || mode == Mode::IdyBitBranch) {
    text += ",";
    text += AddressText(i, i.target, Use::Target, 4, style);
  }
  return text;
}

}  // namespace

// An illegal opcode gives a blank row, not a failure, so callers must test the mnemonic. `page`
// indexes the array unchecked and must be one of the four enum values. The tables last for the
// whole run, which lets Decode keep a pointer to the row.
const OpcodeInfo& InfoFor(Page page, uint8_t opcode) { return (*kPages[page])[opcode]; }

// May read as far as bytes[4]: a bit branch after $18 has prefix, opcode, offset, mask and
// displacement. Whether those bytes are really part of the image is not known here; FollowPath
// checks that afterwards, with the length.
Instruction Decode(uint16_t address, const uint8_t* bytes) {
  Instruction i;
  i.address = address;
  uint8_t opcode = bytes[0];
  const Page page = PrefixPage(opcode);
  int at = 1;
  // Only one prefix is taken. In $18 $18 the second byte is looked up as an opcode, finds a blank
  // row and gives an illegal instruction of length 2.
  if (page != kPageNone) opcode = bytes[at++];
  const OpcodeInfo& info = InfoFor(page, opcode);
  if (info.mnemonic == nullptr) {
    i.length = static_cast<uint8_t>(at);
    return i;
  }
  i.info = &info;
  i.length = info.length;
  const uint8_t* operand = bytes + at;
  // The length includes the prefix, so this holds on every page. It wraps at the end of memory: a
  // two-byte branch at $FFFE counts from $0000.
  const uint16_t next = static_cast<uint16_t>(address + info.length);
  switch (info.mode) {
    case Mode::Inh: break;
    case Mode::Rel: i.target = BranchTarget(next, operand[0]); break;
    case Mode::Imm16:
    // Two-byte values are stored high byte first.
    case Mode::Ext: i.operand = static_cast<uint16_t>(operand[0] << 8 | operand[1]); break;
    case Mode::DirBitBranch:
    case Mode::IdxBitBranch:
    // The groups fall through on purpose, each reading one byte nearer the front: a bit branch
    // takes its target from the third operand byte, then its mask from the second, then its
    // address or offset from the first. A break in between would leave the later fields at 0.
    case Mode::IdyBitBranch: i.target = BranchTarget(next, operand[2]); [[fallthrough]];
    case Mode::DirBit:
    case Mode::IdxBit:
    case Mode::IdyBit: i.mask = operand[1]; [[fallthrough]];
    // Imm, Dir, Idx and Idy enter here directly. Their single byte is widened without sign, so
    // direct addresses lie in $0000-$00FF and index offsets are never negative.
    default: i.operand = operand[0]; break;
  }
  return i;
}

// Legality comes first because each later test reads `info`. BSR, BRA and BRN are all relative, so
// they must be named before the general test on the mode, which would call them Flow::Branch.
Flow FlowOf(const Instruction& i) {
  if (!i.Legal() || Is(i, "TEST")) return Flow::Stop;
  const Mode mode = i.info->mode;
  if (Is(i, "RTS") || Is(i, "RTI")) return Flow::Return;
  // The tables give JMP no direct form, so what is not extended is indexed and its destination
  // depends on X or Y.
  if (Is(i, "JMP")) return mode == Mode::Ext ? Flow::Jump : Flow::IndirectJump;
  if (Is(i, "JSR")) return mode == Mode::Ext || mode == Mode::Dir ? Flow::Call : Flow::IndirectCall;
  if (Is(i, "BSR")) return Flow::Call;
  if (Is(i, "BRA")) return Flow::Jump;
  // Never taken, so it goes on like a plain instruction, though Decode still fills in its target
  // and FollowPath marks that as referenced.
  if (Is(i, "BRN")) return Flow::Next;
  if (mode == Mode::Rel || mode == Mode::DirBitBranch || mode == Mode::IdxBitBranch || mode == Mode::IdyBitBranch)
    return Flow::Branch;
  // Whatever is left, WAI and SWI included, is taken to continue at the next instruction.
  return Flow::Next;
}

// The legality test has to come first: an illegal opcode has no row to take a mnemonic or a mode
// from.
std::string InstructionText(const Instruction& i, const TextStyle& style) {
  if (!i.Legal()) return "???";
  std::string text = i.info->mnemonic;
  const std::string operand = OperandText(i, style);
  // Inherent instructions have an empty operand; the test keeps "NOP" free of a trailing space.
  if (!operand.empty()) {
    text += ' ';
    text += operand;
  }
  return text;
}

}  // namespace zqdis

#pragma once
// The one instruction decoder of the tool set: what the data sheet says of
// every opcode (mnemonic, operand form, length, cycles), the decoding of the
// bytes of one instruction, and its text. zqdis writes sources with it, and
// the simulator charges its cycles, traces and shows instructions with it.
#include <cstdint>
#include <string>

namespace zqdis {

enum class Mode : uint8_t {
  Inh, Rel, Imm, Imm16, Dir, Ext, Idx, Idy,
  DirBit, IdxBit, IdyBit,                     // address or offset, mask
  DirBitBranch, IdxBitBranch, IdyBitBranch,   // address or offset, mask, displacement
};

struct OpcodeInfo {
  const char* mnemonic = nullptr;  // nullptr: an illegal opcode
  Mode mode = Mode::Inh;
  uint8_t length = 0;  // with the prefix byte
  uint8_t cycles = 0;  // 0 only for TEST, which has no cycle count
};

/// Page 0 holds the opcodes without prefix; 1, 2, 3 those after $18, $1A, $CD.
enum Page : uint8_t { kPageNone = 0, kPage18 = 1, kPage1A = 2, kPageCD = 3 };

/// The page that a prefix byte opens, or kPageNone when `opcode` is no prefix.
inline Page PrefixPage(uint8_t opcode) {
  return opcode == 0x18 ? kPage18 : opcode == 0x1A ? kPage1A : opcode == 0xCD ? kPageCD : kPageNone;
}

const OpcodeInfo& InfoFor(Page page, uint8_t opcode);

constexpr int kLongestInstruction = 5;

/// One decoded instruction.
struct Instruction {
  uint16_t address = 0;
  const OpcodeInfo* info = nullptr;  // nullptr: an illegal opcode
  uint8_t length = 1;                // an illegal opcode: the bytes read (1, or 2 after a prefix)
  uint16_t operand = 0;  // immediate value, direct or extended address, index offset, bit address
  uint8_t mask = 0;      // bit instructions
  uint16_t target = 0;   // branches: where they go
  bool Legal() const { return info != nullptr; }
};

/// Decodes the instruction at `address` from `bytes`, which holds the
/// kLongestInstruction bytes from there on (what lies past the end of memory
/// may be anything).
Instruction Decode(uint16_t address, const uint8_t* bytes);

/// How an instruction goes on, for following the code and stepping over calls.
enum class Flow : uint8_t {
  Next,          // to the next instruction
  Branch,        // to its target or the next instruction
  Jump,          // to its target only
  Call,          // to its target, later back to the next instruction
  IndirectJump,  // somewhere that a register gives: the path ends
  IndirectCall,  // a call through a register, then back to the next instruction
  Return,        // RTS, RTI
  Stop,          // TEST, an illegal opcode
};
Flow FlowOf(const Instruction& instruction);

/// How an address appears in an operand, for a name given to it.
enum class Use : uint8_t { Direct, Extended, Target, BitAddress };

/// Names for addresses (labels, symbols, registers).
class Names {
 public:
  virtual ~Names() = default;
  /// The text to write for `address` used as `use` by the instruction at
  /// `at`, or "" for the number itself.
  virtual std::string Text(uint16_t address, Use use, uint16_t at) const = 0;
  /// True when the source defines the name of `address` below the
  /// instruction at `at`: zqtran does not know it yet there.
  virtual bool DefinedLater(uint16_t /*address*/, uint16_t /*at*/) const { return false; }
};

struct TextStyle {
  const Names* names = nullptr;
  /// Operands as zqtran must read them to give back the same bytes: an
  /// extended address below $0100 is written with '>', a direct one named
  /// further down with '<'.
  bool source = false;
};

/// "MNEMONIC operand" as zqtran writes it ("LDAA #$12", "BSET $20,X,#$80");
/// "???" for an illegal opcode.
std::string InstructionText(const Instruction& instruction, const TextStyle& style = {});

}  // namespace zqdis

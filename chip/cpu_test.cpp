// The CPU one instruction at a time: results and flags of every instruction
// family at its edge values, the prefixed forms, and the halting opcodes.
#include "chip/cpu.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "chip/memory_map.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

// These short names let a table row spell out a whole CCR value by OR. For example S | X | I | C
// is 0xD1, which is the byte the TPA row expects in A, and the masks written as numbers follow the
// same layout: 0xFD leaves out only V (0x02).
constexpr uint8_t S = kFlagS, X = kFlagX, H = kFlagH, I = kFlagI, N = kFlagN, Z = kFlagZ, V = kFlagV,
                  C = kFlagC;

// Arguments go by position: A, B, X, Y, SP, PC, CCR. A swapped pair still compiles, since they are
// all plain integers. In an expected value the PC argument is the address after the instruction,
// or the jump target.
Registers R(uint8_t a, uint8_t b, uint16_t x, uint16_t y, uint16_t sp, uint16_t pc, uint8_t ccr) {
  Registers r;
  r.a = a, r.b = b, r.x = x, r.y = y, r.sp = sp, r.pc = pc, r.ccr = ccr;
  return r;
}

using Bytes = std::vector<std::pair<uint16_t, uint8_t>>;

// One row of the instruction tables, filled by position. The members from `before` on have
// defaults, so a row stops at the last one it needs. A row that needs only a later member must
// still write {} for those ahead of it, as the store rows do for `before`.
struct Case {
  const char* what;
  // Prefix bytes count as part of the code. Because it starts at $0000, the expected PC of an
  // instruction that does not jump is simply its length: 2 for LDAA immediate, 4 for LDY immediate
  // with its $18.
  std::vector<uint8_t> code;  // at $0000
  Registers in;               // pc ignored
  Registers out;
  Bytes before = {};          // memory set up before the instruction
  Bytes after = {};           // memory expected after it
  // Applied to both the actual and the expected CCR, so a masked-out flag can have either value.
  // The DAA rows pass 0xFD, which drops V and still checks the other seven bits.
  uint8_t ccrMask = 0xFF;     // flags the case defines (V after DAA is undefined)
  // When false, A and B are not compared at all, and the zeros a row gives for them are mere
  // filler. The FDIV overflow row uses it too, not only the divisions by zero.
  bool dDefined = true;       // D after a division by zero is undefined
};

// Builds a new chip for the row, runs exactly one instruction and compares the complete register
// set, so a register the instruction should leave alone is checked as well. The EXPECT macros do
// not return, so one failing row reports all its differences and the rows after it still run.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.what);
  auto chip = testing::ChipWith({});
  // The code goes in before the `before` bytes, so a data byte placed on the code would replace
  // it. The rows avoid this by keeping their data at $0010 or above, while no code is longer than
  // four bytes.
  std::copy(c.code.begin(), c.code.end(), chip->ram.begin());
  // The address is used directly as the index into RAM, so rows may only name addresses that lie
  // in RAM.
  for (auto [address, value] : c.before) chip->ram[address] = value;
  chip->cpu = c.in;
  // Must follow the assignment above, which copies the row's PC along with the other registers.
  chip->cpu.pc = 0;
  Step(*chip);
  // The halt and fault checks catch a form that is missing from the dispatch, even where the
  // registers would happen to match.
  EXPECT_EQ(chip->halt, Halt::None);
  EXPECT_EQ(chip->faults.total, 0u);
  const Registers& r = chip->cpu;
  // A and B together are D, so a row with an undefined D has to skip both.
  if (c.dDefined) {
    EXPECT_EQ(r.a, c.out.a) << "A";
    EXPECT_EQ(r.b, c.out.b) << "B";
  }
  EXPECT_EQ(r.x, c.out.x) << "X";
  EXPECT_EQ(r.y, c.out.y) << "Y";
  EXPECT_EQ(r.sp, c.out.sp) << "SP";
  EXPECT_EQ(r.pc, c.out.pc) << "PC";
  EXPECT_EQ(r.ccr & c.ccrMask, c.out.ccr & c.ccrMask) << "CCR";
  // Only the listed bytes are compared. A row that wants to show that a byte keeps its value has
  // to list it here.
  for (auto [address, value] : c.after) EXPECT_EQ(chip->ram[address], value) << "memory at " << address;
}

// Worked values for the less obvious rows. DAA adds $06 for a low digit above 9 or H, and $60 for
// a high digit too large or C: 9A + 66 = 100, which leaves 00 with C, while 20 with C set gives 20
// + 60 = 80. IDIV puts the quotient in X and the remainder in D: $1234 / $10 = $0123, remainder 4.
// FDIV divides D * 65536 by X, so $4000 / $8000 gives $8000, and X must be above D for the
// quotient to fit in 16 bits.
const Case kArithmetic[] = {
    {"ADDA into the sign bit: V, N, H", {0x8B, 0x01}, R(0x7F, 0, 0, 0, 0x80, 0, 0), R(0x80, 0, 0, 0, 0x80, 2, H | N | V)},
    {"ADDA with carry out to zero", {0x8B, 0x01}, R(0xFF, 0, 0, 0, 0x80, 0, 0), R(0x00, 0, 0, 0, 0x80, 2, H | Z | C)},
    {"ADCA adds the carry", {0x89, 0x00}, R(0xFF, 0, 0, 0, 0x80, 0, C), R(0x00, 0, 0, 0, 0x80, 2, H | Z | C)},
    {"ADDB direct", {0xDB, 0x10}, R(0, 0x22, 0, 0, 0x80, 0, 0), R(0, 0x55, 0, 0, 0x80, 2, 0), {{0x10, 0x33}}},
    {"ADCB extended, H from the low digits", {0xF9, 0x00, 0x10}, R(0, 0x0F, 0, 0, 0x80, 0, C), R(0, 0x11, 0, 0, 0x80, 3, H), {{0x10, 0x01}}},
    {"SUBA out of the sign: V", {0x80, 0x01}, R(0x80, 0, 0, 0, 0x80, 0, 0), R(0x7F, 0, 0, 0, 0x80, 2, V)},
    {"SUBA with borrow", {0x80, 0x01}, R(0x00, 0, 0, 0, 0x80, 0, 0), R(0xFF, 0, 0, 0, 0x80, 2, N | C)},
    {"SBCA subtracts the carry", {0x82, 0x00}, R(0x00, 0, 0, 0, 0x80, 0, C), R(0xFF, 0, 0, 0, 0x80, 2, N | C)},
    {"SBCB indexed", {0xE2, 0x05}, R(0, 0x10, 0x0020, 0, 0x80, 0, C), R(0, 0x0E, 0x0020, 0, 0x80, 2, 0), {{0x25, 0x01}}},
    {"CMPA equal: Z, A kept", {0x81, 0x10}, R(0x10, 0, 0, 0, 0x80, 0, N | C), R(0x10, 0, 0, 0, 0x80, 2, Z)},
    {"CMPB below: borrow", {0xC1, 0x20}, R(0, 0x10, 0, 0, 0x80, 0, 0), R(0, 0x10, 0, 0, 0x80, 2, N | C)},
    {"ANDA to zero clears V", {0x84, 0x0F}, R(0xF0, 0, 0, 0, 0x80, 0, V | C), R(0x00, 0, 0, 0, 0x80, 2, Z | C)},
    {"ORAA", {0x8A, 0x80}, R(0x01, 0, 0, 0, 0x80, 0, V), R(0x81, 0, 0, 0, 0x80, 2, N)},
    {"EORB", {0xC8, 0xFF}, R(0, 0x0F, 0, 0, 0x80, 0, 0), R(0, 0xF0, 0, 0, 0x80, 2, N)},
    {"BITA: flags only", {0x85, 0x80}, R(0x80, 0, 0, 0, 0x80, 0, V), R(0x80, 0, 0, 0, 0x80, 2, N)},
    {"BITB zero", {0xC5, 0x01}, R(0, 0x80, 0, 0, 0x80, 0, 0), R(0, 0x80, 0, 0, 0x80, 2, Z)},
    {"ABA", {0x1B}, R(0x08, 0x08, 0, 0, 0x80, 0, 0), R(0x10, 0x08, 0, 0, 0x80, 1, H)},
    {"SBA", {0x10}, R(0x05, 0x06, 0, 0, 0x80, 0, 0), R(0xFF, 0x06, 0, 0, 0x80, 1, N | C)},
    {"CBA", {0x11}, R(0x06, 0x06, 0, 0, 0x80, 0, 0), R(0x06, 0x06, 0, 0, 0x80, 1, Z)},
    {"DAA 9A -> 00 with carry", {0x19}, R(0x9A, 0, 0, 0, 0x80, 0, 0), R(0x00, 0, 0, 0, 0x80, 1, Z | C), {}, {}, 0xFD},
    {"DAA 3C -> 42", {0x19}, R(0x3C, 0, 0, 0, 0x80, 0, 0), R(0x42, 0, 0, 0, 0x80, 1, 0), {}, {}, 0xFD},
    {"DAA after a half carry: 32 -> 38", {0x19}, R(0x32, 0, 0, 0, 0x80, 0, H), R(0x38, 0, 0, 0, 0x80, 1, H), {}, {}, 0xFD},
    {"DAA after a carry: 20 -> 80", {0x19}, R(0x20, 0, 0, 0, 0x80, 0, C), R(0x80, 0, 0, 0, 0x80, 1, N | C), {}, {}, 0xFD},
    {"MUL FF*FF, C from bit 7 of B", {0x3D}, R(0xFF, 0xFF, 0, 0, 0x80, 0, 0), R(0xFE, 0x01, 0, 0, 0x80, 1, 0)},
    {"MUL sets C", {0x3D}, R(0x10, 0x08, 0, 0, 0x80, 0, 0), R(0x00, 0x80, 0, 0, 0x80, 1, C)},
    {"IDIV", {0x02}, R(0x12, 0x34, 0x0010, 0, 0x80, 0, V | C), R(0x00, 0x04, 0x0123, 0, 0x80, 1, 0)},
    {"IDIV to zero quotient", {0x02}, R(0x00, 0x05, 0x0010, 0, 0x80, 0, 0), R(0x00, 0x05, 0x0000, 0, 0x80, 1, Z)},
    {"IDIV by zero: X=FFFF, C", {0x02}, R(0x12, 0x34, 0, 0, 0x80, 0, 0), R(0, 0, 0xFFFF, 0, 0x80, 1, C), {}, {}, 0xFF, false},
    {"FDIV one half", {0x03}, R(0x40, 0x00, 0x8000, 0, 0x80, 0, 0), R(0x00, 0x00, 0x8000, 0, 0x80, 1, 0)},
    {"FDIV by zero: V and C", {0x03}, R(0x00, 0x01, 0, 0, 0x80, 0, 0), R(0, 0, 0xFFFF, 0, 0x80, 1, V | C), {}, {}, 0xFF, false},
    {"FDIV overflow when X is not above D", {0x03}, R(0x80, 0x00, 0x8000, 0, 0x80, 0, 0), R(0, 0, 0xFFFF, 0, 0x80, 1, V), {}, {}, 0xFF, false},
    {"ADDD into the sign", {0xC3, 0x00, 0x01}, R(0x7F, 0xFF, 0, 0, 0x80, 0, 0), R(0x80, 0x00, 0, 0, 0x80, 3, N | V)},
    {"ADDD carry out", {0xD3, 0x10}, R(0xFF, 0xFF, 0, 0, 0x80, 0, 0), R(0x00, 0x00, 0, 0, 0x80, 2, Z | C), {{0x10, 0x00}, {0x11, 0x01}}},
    {"SUBD borrow", {0x83, 0x00, 0x01}, R(0x00, 0x00, 0, 0, 0x80, 0, 0), R(0xFF, 0xFF, 0, 0, 0x80, 3, N | C)},
    {"SUBD overflow", {0x83, 0x00, 0x01}, R(0x80, 0x00, 0, 0, 0x80, 0, 0), R(0x7F, 0xFF, 0, 0, 0x80, 3, V)},
    {"CPX equal", {0x8C, 0x10, 0x00}, R(0, 0, 0x1000, 0, 0x80, 0, 0), R(0, 0, 0x1000, 0, 0x80, 3, Z)},
    {"CPX below", {0x8C, 0x10, 0x01}, R(0, 0, 0x1000, 0, 0x80, 0, 0), R(0, 0, 0x1000, 0, 0x80, 3, N | C)},
    {"CPY immediate ($18)", {0x18, 0x8C, 0x00, 0x02}, R(0, 0, 0, 0x0001, 0x80, 0, 0), R(0, 0, 0, 0x0001, 0x80, 4, N | C)},
    {"CPY indexed by X ($1A)", {0x1A, 0xAC, 0x02}, R(0, 0, 0x0010, 0x1234, 0x80, 0, 0), R(0, 0, 0x0010, 0x1234, 0x80, 3, Z), {{0x12, 0x12}, {0x13, 0x34}}},
    {"CPD immediate ($1A)", {0x1A, 0x83, 0x12, 0x34}, R(0x12, 0x34, 0, 0, 0x80, 0, 0), R(0x12, 0x34, 0, 0, 0x80, 4, Z)},
    {"CPD indexed by Y ($CD)", {0xCD, 0xA3, 0x00}, R(0x00, 0x01, 0, 0x0020, 0x80, 0, 0), R(0x00, 0x01, 0, 0x0020, 0x80, 3, N | C), {{0x20, 0x00}, {0x21, 0x02}}},
    {"CPX indexed by Y ($CD)", {0xCD, 0xAC, 0x00}, R(0, 0, 0x5555, 0x0020, 0x80, 0, 0), R(0, 0, 0x5555, 0x0020, 0x80, 3, Z), {{0x20, 0x55}, {0x21, 0x55}}},
};
// RunCase puts the row's text on the trace, which is how a failure inside the loop is tied to its
// row.
TEST(Cpu, Arithmetic) { for (const Case& c : kArithmetic) RunCase(c); }

// Shifts and rotates set V to N xor C, taken after the shift. ASLA of $80 leaves 00 with N = 0 and
// C = 1, so V is set; ROLA of $40 with C set gives $81 with N = 1 and C = 0, so V is set again.
// LSR always clears N, which makes V equal to C. INC keeps the C it found, whereas NEG sets C for
// every operand except 0. The memory forms leave the registers at zero or at their index, and
// check the result through `after`.
const Case kReadModifyWrite[] = {
    {"NEGA of $80: V and C", {0x40}, R(0x80, 0, 0, 0, 0x80, 0, 0), R(0x80, 0, 0, 0, 0x80, 1, N | V | C)},
    {"NEGB of 0: no carry", {0x50}, R(0, 0x00, 0, 0, 0x80, 0, C), R(0, 0x00, 0, 0, 0x80, 1, Z)},
    {"COMA sets C, clears V", {0x43}, R(0x00, 0, 0, 0, 0x80, 0, V), R(0xFF, 0, 0, 0, 0x80, 1, N | C)},
    {"CLRB", {0x5F}, R(0, 0x55, 0, 0, 0x80, 0, N | V | C), R(0, 0x00, 0, 0, 0x80, 1, Z)},
    {"INCA into the sign: V, C kept", {0x4C}, R(0x7F, 0, 0, 0, 0x80, 0, C), R(0x80, 0, 0, 0, 0x80, 1, N | V | C)},
    {"INCB wraps to zero", {0x5C}, R(0, 0xFF, 0, 0, 0x80, 0, 0), R(0, 0x00, 0, 0, 0x80, 1, Z)},
    {"DECA out of the sign: V", {0x4A}, R(0x80, 0, 0, 0, 0x80, 0, 0), R(0x7F, 0, 0, 0, 0x80, 1, V)},
    {"TSTA clears V and C", {0x4D}, R(0x80, 0, 0, 0, 0x80, 0, V | C), R(0x80, 0, 0, 0, 0x80, 1, N)},
    {"ASLA: C from bit 7, V = N xor C", {0x48}, R(0x80, 0, 0, 0, 0x80, 0, 0), R(0x00, 0, 0, 0, 0x80, 1, Z | V | C)},
    {"ASRB keeps the sign", {0x57}, R(0, 0x81, 0, 0, 0x80, 0, 0), R(0, 0xC0, 0, 0, 0x80, 1, N | C)},
    {"LSRA clears N, V = C", {0x44}, R(0x01, 0, 0, 0, 0x80, 0, N), R(0x00, 0, 0, 0, 0x80, 1, Z | V | C)},
    {"ROLA takes C in", {0x49}, R(0x40, 0, 0, 0, 0x80, 0, C), R(0x81, 0, 0, 0, 0x80, 1, N | V)},
    {"RORB takes C in at bit 7", {0x56}, R(0, 0x01, 0, 0, 0x80, 0, C), R(0, 0x80, 0, 0, 0x80, 1, N | C)},
    {"ASLD", {0x05}, R(0x80, 0x01, 0, 0, 0x80, 0, 0), R(0x00, 0x02, 0, 0, 0x80, 1, V | C)},
    {"LSRD to zero", {0x04}, R(0x00, 0x01, 0, 0, 0x80, 0, N), R(0x00, 0x00, 0, 0, 0x80, 1, Z | V | C)},
    {"NEG extended", {0x70, 0x00, 0x40}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 3, N | C), {{0x40, 0x01}}, {{0x40, 0xFF}}},
    {"COM indexed", {0x63, 0x01}, R(0, 0, 0x0040, 0, 0x80, 0, 0), R(0, 0, 0x0040, 0, 0x80, 2, Z | C), {{0x41, 0xFF}}, {{0x41, 0x00}}},
    {"INC indexed by Y", {0x18, 0x6C, 0x00}, R(0, 0, 0, 0x0040, 0x80, 0, 0), R(0, 0, 0, 0x0040, 0x80, 3, N | V), {{0x40, 0x7F}}, {{0x40, 0x80}}},
    {"DEC extended", {0x7A, 0x00, 0x40}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 3, Z), {{0x40, 0x01}}, {{0x40, 0x00}}},
    {"CLR extended", {0x7F, 0x00, 0x40}, R(0, 0, 0, 0, 0x80, 0, N | C), R(0, 0, 0, 0, 0x80, 3, Z), {{0x40, 0x99}}, {{0x40, 0x00}}},
    {"TST indexed", {0x6D, 0x00}, R(0, 0, 0x0040, 0, 0x80, 0, C), R(0, 0, 0x0040, 0, 0x80, 2, Z), {{0x40, 0x00}}},
    {"ROL indexed by Y", {0x18, 0x69, 0x00}, R(0, 0, 0, 0x0040, 0x80, 0, 0), R(0, 0, 0, 0x0040, 0x80, 3, Z | V | C), {{0x40, 0x80}}, {{0x40, 0x00}}},
    {"LSR extended", {0x74, 0x00, 0x40}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 3, 0), {{0x40, 0x02}}, {{0x40, 0x01}}},
    {"BSET direct", {0x14, 0x40, 0x81}, R(0, 0, 0, 0, 0x80, 0, V), R(0, 0, 0, 0, 0x80, 3, N), {{0x40, 0x02}}, {{0x40, 0x83}}},
    {"BCLR indexed", {0x1D, 0x01, 0xFF}, R(0, 0, 0x0040, 0, 0x80, 0, 0), R(0, 0, 0x0040, 0, 0x80, 3, Z), {{0x41, 0x55}}, {{0x41, 0x00}}},
    {"BSET indexed by Y", {0x18, 0x1C, 0x00, 0x01}, R(0, 0, 0, 0x0040, 0x80, 0, 0), R(0, 0, 0, 0x0040, 0x80, 4, 0), {{0x40, 0x00}}, {{0x40, 0x01}}},
};
TEST(Cpu, ReadModifyWrite) { for (const Case& c : kReadModifyWrite) RunCase(c); }

// Loads, stores, TAB and TBA set N and Z from the value and clear V. Exchanges and pointer
// arithmetic differ: XGDX sets no flags, DEX from 0 to $FFFF only clears Z and does not set N, and
// ABY that wraps to 0 does not set Z. SP points at the next free byte, so TSX adds 1 and TXS
// subtracts 1. TAP can clear X but not set it: $FF in A with X clear gives $BF. With a prefix, the
// expected PC is one higher.
const Case kMoves[] = {
    {"LDAA immediate clears V", {0x86, 0x80}, R(0, 0, 0, 0, 0x80, 0, V), R(0x80, 0, 0, 0, 0x80, 2, N)},
    {"LDAB indexed by Y", {0x18, 0xE6, 0x05}, R(0, 0, 0, 0x0010, 0x80, 0, 0), R(0, 0x00, 0, 0x0010, 0x80, 3, Z), {{0x15, 0x00}}},
    {"STAA direct", {0x97, 0x40}, R(0x81, 0, 0, 0, 0x80, 0, 0), R(0x81, 0, 0, 0, 0x80, 2, N), {}, {{0x40, 0x81}}},
    {"STAB indexed by Y", {0x18, 0xE7, 0x01}, R(0, 0x12, 0, 0x0040, 0x80, 0, 0), R(0, 0x12, 0, 0x0040, 0x80, 3, 0), {}, {{0x41, 0x12}}},
    {"LDD immediate", {0xCC, 0x80, 0x01}, R(0, 0, 0, 0, 0x80, 0, 0), R(0x80, 0x01, 0, 0, 0x80, 3, N)},
    {"STD extended, high byte first", {0xFD, 0x00, 0x40}, R(0x12, 0x34, 0, 0, 0x80, 0, 0), R(0x12, 0x34, 0, 0, 0x80, 3, 0), {}, {{0x40, 0x12}, {0x41, 0x34}}},
    {"LDX direct", {0xDE, 0x40}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0xBEEF, 0, 0x80, 2, N), {{0x40, 0xBE}, {0x41, 0xEF}}},
    {"LDX indexed by Y ($CD)", {0xCD, 0xEE, 0x00}, R(0, 0, 0, 0x0040, 0x80, 0, 0), R(0, 0, 0x0102, 0x0040, 0x80, 3, 0), {{0x40, 0x01}, {0x41, 0x02}}},
    {"STX indexed by Y ($CD)", {0xCD, 0xEF, 0x00}, R(0, 0, 0x0000, 0x0040, 0x80, 0, 0), R(0, 0, 0x0000, 0x0040, 0x80, 3, Z), {}, {{0x40, 0x00}, {0x41, 0x00}}},
    {"LDY immediate ($18)", {0x18, 0xCE, 0x12, 0x34}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0x1234, 0x80, 4, 0)},
    {"LDY indexed by X ($1A)", {0x1A, 0xEE, 0x00}, R(0, 0, 0x0040, 0, 0x80, 0, 0), R(0, 0, 0x0040, 0x8000, 0x80, 3, N), {{0x40, 0x80}, {0x41, 0x00}}},
    {"STY indexed by X ($1A)", {0x1A, 0xEF, 0x00}, R(0, 0, 0x0040, 0x4321, 0x80, 0, 0), R(0, 0, 0x0040, 0x4321, 0x80, 3, 0), {}, {{0x40, 0x43}, {0x41, 0x21}}},
    {"STY extended ($18)", {0x18, 0xFF, 0x00, 0x40}, R(0, 0, 0, 0xFFFF, 0x80, 0, 0), R(0, 0, 0, 0xFFFF, 0x80, 4, N), {}, {{0x40, 0xFF}, {0x41, 0xFF}}},
    {"LDS immediate", {0x8E, 0x00, 0xFF}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x00FF, 3, 0)},
    {"STS direct", {0x9F, 0x40}, R(0, 0, 0, 0, 0x0080, 0, 0), R(0, 0, 0, 0, 0x0080, 2, 0), {}, {{0x40, 0x00}, {0x41, 0x80}}},
    {"TAB clears V", {0x16}, R(0x00, 0x55, 0, 0, 0x80, 0, V), R(0x00, 0x00, 0, 0, 0x80, 1, Z)},
    {"TBA", {0x17}, R(0x00, 0x90, 0, 0, 0x80, 0, 0), R(0x90, 0x90, 0, 0, 0x80, 1, N)},
    {"TAP cannot set X again", {0x06}, R(0xFF, 0, 0, 0, 0x80, 0, 0), R(0xFF, 0, 0, 0, 0x80, 1, 0xBF)},
    {"TAP clears X", {0x06}, R(0x00, 0, 0, 0, 0x80, 0, S | X | I), R(0x00, 0, 0, 0, 0x80, 1, 0)},
    {"TPA", {0x07}, R(0, 0, 0, 0, 0x80, 0, S | X | I | C), R(0xD1, 0, 0, 0, 0x80, 1, S | X | I | C)},
    {"XGDX", {0x8F}, R(0x12, 0x34, 0xABCD, 0, 0x80, 0, 0), R(0xAB, 0xCD, 0x1234, 0, 0x80, 1, 0)},
    {"XGDY ($18)", {0x18, 0x8F}, R(0x12, 0x34, 0, 0xABCD, 0x80, 0, 0), R(0xAB, 0xCD, 0, 0x1234, 0x80, 2, 0)},
    {"INX to zero: Z", {0x08}, R(0, 0, 0xFFFF, 0, 0x80, 0, 0), R(0, 0, 0x0000, 0, 0x80, 1, Z)},
    {"DEX", {0x09}, R(0, 0, 0x0000, 0, 0x80, 0, Z), R(0, 0, 0xFFFF, 0, 0x80, 1, 0)},
    {"INY ($18)", {0x18, 0x08}, R(0, 0, 0, 0x00FF, 0x80, 0, 0), R(0, 0, 0, 0x0100, 0x80, 2, 0)},
    {"DEY to zero ($18)", {0x18, 0x09}, R(0, 0, 0, 0x0001, 0x80, 0, 0), R(0, 0, 0, 0x0000, 0x80, 2, Z)},
    {"ABX, B unsigned", {0x3A}, R(0, 0xFF, 0x0001, 0, 0x80, 0, 0), R(0, 0xFF, 0x0100, 0, 0x80, 1, 0)},
    {"ABY ($18)", {0x18, 0x3A}, R(0, 0x80, 0, 0xFF80, 0x80, 0, 0), R(0, 0x80, 0, 0x0000, 0x80, 2, 0)},
    {"TSX: X = SP + 1", {0x30}, R(0, 0, 0, 0, 0x00FF, 0, 0), R(0, 0, 0x0100, 0, 0x00FF, 1, 0)},
    {"TXS: SP = X - 1", {0x35}, R(0, 0, 0x0050, 0, 0x00FF, 0, 0), R(0, 0, 0x0050, 0, 0x004F, 1, 0)},
    {"TSY ($18)", {0x18, 0x30}, R(0, 0, 0, 0, 0x007F, 0, 0), R(0, 0, 0, 0x0080, 0x007F, 2, 0)},
    {"TYS ($18)", {0x18, 0x35}, R(0, 0, 0, 0x0080, 0x00FF, 0, 0), R(0, 0, 0, 0x0080, 0x007F, 2, 0)},
    {"INS", {0x31}, R(0, 0, 0, 0, 0x00FF, 0, 0), R(0, 0, 0, 0, 0x0100, 1, 0)},
    {"DES", {0x34}, R(0, 0, 0, 0, 0x0000, 0, 0), R(0, 0, 0, 0, 0xFFFF, 1, 0)},
    {"CLC SEC CLV SEV CLI SEI: CLC", {0x0C}, R(0, 0, 0, 0, 0x80, 0, 0xFF), R(0, 0, 0, 0, 0x80, 1, 0xFE)},
    {"SEC", {0x0D}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 1, C)},
    {"CLV", {0x0A}, R(0, 0, 0, 0, 0x80, 0, 0xFF), R(0, 0, 0, 0, 0x80, 1, 0xFD)},
    {"SEV", {0x0B}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 1, V)},
    {"CLI", {0x0E}, R(0, 0, 0, 0, 0x80, 0, 0xFF), R(0, 0, 0, 0, 0x80, 1, 0xEF)},
    {"SEI", {0x0F}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 1, I)},
    {"NOP", {0x01}, R(1, 2, 3, 4, 0x80, 0, 0x0F), R(1, 2, 3, 4, 0x80, 1, 0x0F)},
    {"STOP is a no-operation while S is set", {0xCF}, R(0, 0, 0, 0, 0x80, 0, S), R(0, 0, 0, 0, 0x80, 1, S)},
};
TEST(Cpu, Moves) { for (const Case& c : kMoves) RunCase(c); }

const Case kStack[] = {
    {"PSHA", {0x36}, R(0x5A, 0, 0, 0, 0x00FF, 0, 0), R(0x5A, 0, 0, 0, 0x00FE, 1, 0), {}, {{0xFF, 0x5A}}},
    {"PULB", {0x33}, R(0, 0, 0, 0, 0x00FE, 0, 0), R(0, 0xA5, 0, 0, 0x00FF, 1, 0), {{0xFF, 0xA5}}},
    {"PSHX: low byte first", {0x3C}, R(0, 0, 0x1234, 0, 0x00FF, 0, 0), R(0, 0, 0x1234, 0, 0x00FD, 1, 0), {}, {{0xFF, 0x34}, {0xFE, 0x12}}},
    {"PULY: high byte first ($18)", {0x18, 0x38}, R(0, 0, 0, 0, 0x00FD, 0, 0), R(0, 0, 0, 0x1234, 0x00FF, 2, 0), {{0xFE, 0x12}, {0xFF, 0x34}}},
    {"BSR pushes the return address", {0x8D, 0x10}, R(0, 0, 0, 0, 0x00FF, 0, 0), R(0, 0, 0, 0, 0x00FD, 0x12, 0), {}, {{0xFF, 0x02}, {0xFE, 0x00}}},
    {"JSR extended", {0xBD, 0x00, 0x40}, R(0, 0, 0, 0, 0x00FF, 0, 0), R(0, 0, 0, 0, 0x00FD, 0x40, 0), {}, {{0xFF, 0x03}, {0xFE, 0x00}}},
    {"JSR direct", {0x9D, 0x40}, R(0, 0, 0, 0, 0x00FF, 0, 0), R(0, 0, 0, 0, 0x00FD, 0x40, 0), {}, {{0xFF, 0x02}}},
    {"JSR indexed by Y ($18)", {0x18, 0xAD, 0x10}, R(0, 0, 0, 0x0030, 0x00FF, 0, 0), R(0, 0, 0, 0x0030, 0x00FD, 0x40, 0), {}, {{0xFF, 0x03}}},
    {"RTS", {0x39}, R(0, 0, 0, 0, 0x00FD, 0, 0), R(0, 0, 0, 0, 0x00FF, 0x0042, 0), {{0xFE, 0x00}, {0xFF, 0x42}}},
    {"JMP indexed", {0x6E, 0x08}, R(0, 0, 0x0040, 0, 0x80, 0, 0), R(0, 0, 0x0040, 0, 0x80, 0x48, 0)},
    {"JMP extended", {0x7E, 0x00, 0x77}, R(0, 0, 0, 0, 0x80, 0, 0), R(0, 0, 0, 0, 0x80, 0x77, 0)},
    {"SWI: registers on the stack, vector from the bootstrap ROM", {0x3F}, R(0xAA, 0xBB, 0x1122, 0x3344, 0x00FF, 0, N),
     R(0xAA, 0xBB, 0x1122, 0x3344, 0x00F6, 0x00F4, N | I), {},
     {{0xFF, 0x01}, {0xFE, 0x00}, {0xFD, 0x44}, {0xFC, 0x33}, {0xFB, 0x22}, {0xFA, 0x11}, {0xF9, 0xAA}, {0xF8, 0xBB}, {0xF7, N}}},
    {"RTI: CCR, B, A, X, Y, PC; X not set again", {0x3B}, R(0, 0, 0, 0, 0x00F6, 0, 0), R(0xAA, 0xBB, 0x1122, 0x3344, 0x00FF, 0x0050, 0xBF),
     {{0xF7, 0xFF}, {0xF8, 0xBB}, {0xF9, 0xAA}, {0xFA, 0x11}, {0xFB, 0x22}, {0xFC, 0x33}, {0xFD, 0x44}, {0xFE, 0x00}, {0xFF, 0x50}}},
};
TEST(Cpu, StackAndJumps) { for (const Case& c : kStack) RunCase(c); }

// A branch condition with one CCR value for each outcome, so that both the jump and the
// fall-through can be run from the same row.
struct BranchCase {
  uint8_t opcode;
  uint8_t takenWhen;     // a CCR value for which the branch is taken
  uint8_t notTakenWhen;  // and one for which it is not
};
// Neighbouring opcodes test opposite conditions, so a pair can cover both parts of a combined one:
// $22 is refused because of C, and $23 is taken because of Z. The signed branches $2C to $2F
// compare N with V, so N | V together counts as "not less" and takes $2C, while N alone does not.
constexpr BranchCase kBranches[] = {
    {0x20, 0, 0},  // BRA: always (the second value is not used)
    {0x21, 0, 0},  // BRN: never
    {0x22, 0, C},       {0x23, Z, 0},       {0x24, 0, C},       {0x25, C, 0},
    {0x26, 0, Z},       {0x27, Z, 0},       {0x28, 0, V},       {0x29, V, 0},
    {0x2A, 0, N},       {0x2B, N, 0},       {0x2C, N | V, N},   {0x2D, V, N | V},
    {0x2E, N | V, Z},   {0x2F, Z, N | V},
};
TEST(Cpu, BranchesOnEveryCondition) {
  for (const BranchCase& b : kBranches) {
    SCOPED_TRACE(::testing::Message() << "opcode " << std::hex << int(b.opcode));
    for (bool taken : {true, false}) {
      // BRA has no CCR value that stops it, and BRN in the next line none that takes it, so the
      // impossible half is skipped.
      if (b.opcode == 0x20 && !taken) continue;
      if (b.opcode == 0x21 && taken) continue;
      auto chip = testing::ChipWith({b.opcode, 0xFE});  // back to itself
      // The branch is run from $0010, which makes $0012 the address the displacement is counted
      // from.
      chip->cpu.pc = 0x0010;
      chip->ram[0x10] = b.opcode;
      // The most negative displacement shows that the byte is sign-extended. Read as unsigned, it
      // would lead to $0092 instead.
      chip->ram[0x11] = 0x80;  // -128
      chip->cpu.ccr = taken ? b.takenWhen : b.notTakenWhen;
      Step(*chip);
      // A taken branch goes below $0000 and has to wrap: $0012 - 128 is -110, and adding $10000
      // gives $FF92. Without that term the expected value would be negative, which a 16-bit PC
      // never equals. No memory is needed at the target, because only one instruction is run.
      EXPECT_EQ(chip->cpu.pc, taken ? 0x0012 - 128 + 0x10000 : 0x0012) << (taken ? "taken" : "not taken");
    }
  }
}

// Checks the branches that test memory bits under a mask. BRSET needs every mask bit set ($80
// under mask $81 is not enough), and BRCLR needs every one clear ($7E under $81 is). The
// displacement counts from the end of the instruction: 4 + $10 = $14, 4 - 4 = 0, and with the $18
// prefix 5 + 2 = 7.
TEST(Cpu, BitBranches) {
  // Here `pc` is the expected PC after the step, and `memory` is the byte that the mask is applied
  // to.
  struct BitCase { const char* what; std::vector<uint8_t> code; uint8_t memory; uint16_t pc; };
  const BitCase cases[] = {
      {"BRSET direct, all mask bits set", {0x12, 0x40, 0x81, 0x10}, 0x81, 0x14},
      {"BRSET direct, one bit clear", {0x12, 0x40, 0x81, 0x10}, 0x80, 0x04},
      {"BRCLR direct, all mask bits clear", {0x13, 0x40, 0x81, 0x10}, 0x7E, 0x14},
      {"BRCLR direct, one bit set", {0x13, 0x40, 0x81, 0x10}, 0x01, 0x04},
      {"BRSET indexed", {0x1E, 0x00, 0x20, 0xFC}, 0x20, 0x0000},
      {"BRCLR indexed by Y ($18)", {0x18, 0x1F, 0x00, 0x20, 0x02}, 0x00, 0x07},
  };
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = testing::ChipWith({});
    std::copy(c.code.begin(), c.code.end(), chip->ram.begin());
    chip->ram[0x40] = c.memory;
    // With X and Y both at $0040 and an offset of 0, the direct and both indexed forms all reach
    // the one byte set above.
    chip->cpu.x = 0x0040;
    chip->cpu.y = 0x0040;
    // PC is not set in this test, so the expected values rely on ChipWith leaving it at $0000,
    // where the code was copied.
    Step(*chip);
    EXPECT_EQ(chip->cpu.pc, c.pc);
  }
}

// A program that must end in a halt, with the reason and the fault text it is to leave behind.
struct HaltCase {
  const char* what;
  std::vector<uint8_t> code;
  // STOP depends on this: it halts only with S clear, so its row passes 0 while the others pass S.
  uint8_t ccr;
  Halt halt;
  const char* fault;  // nullptr: a clean halt
};
// The reported address is that of the first byte, so a prefixed opcode is listed with its prefix
// and the prefix's address. The same byte can differ by page: $00 alone is TEST, but after $18 it
// is illegal. In the last row the JMP itself succeeds, and the halt comes from the fetch at $0100,
// just past the RAM.
const HaltCase kHalts[] = {
    {"TEST opcode", {0x00}, S, Halt::TestOpcode, "TEST opcode at $0000 (test mode only): halted"},
    {"illegal opcode", {0x41}, S, Halt::IllegalOpcode, "illegal opcode $41 at $0000: halted"},
    {"illegal after a prefix", {0x18, 0x00}, S, Halt::IllegalOpcode, "illegal opcode $18 $00 at $0000: halted"},
    {"illegal after $CD", {0xCD, 0x86}, S, Halt::IllegalOpcode, "illegal opcode $CD $86 at $0000: halted"},
    {"STAA immediate does not exist", {0x87}, S, Halt::IllegalOpcode, "illegal opcode $87 at $0000: halted"},
    {"WAI", {0x3E}, S, Halt::Wai, nullptr},
    {"STOP with S clear", {0xCF}, 0, Halt::Stop, nullptr},
    {"running out of RAM", {0x7E, 0x01, 0x00}, S, Halt::NoMemory,
     "the program ran to $0100, where there is no memory: halted"},
};
TEST(Cpu, HaltingOpcodes) {
  for (const HaltCase& h : kHalts) {
    SCOPED_TRACE(h.what);
    auto chip = testing::ChipWith({});
    std::copy(h.code.begin(), h.code.end(), chip->ram.begin());
    chip->cpu.ccr = h.ccr;
    // A single Step would not be enough for every row, since running out of RAM takes the JMP and
    // then the failing fetch.
    testing::RunUntilHalt(*chip, 10);
    EXPECT_EQ(chip->halt, h.halt);
    // A halt the program asked for, WAI or STOP, must leave the fault log empty; the others must
    // log exactly one entry.
    if (h.fault == nullptr) {
      EXPECT_EQ(chip->faults.total, 0u);
    } else {
      // ASSERT rather than EXPECT, because the next line reads entry 0 and must not do so when
      // there is none. A failure here also ends the test, so later rows are not run.
      ASSERT_EQ(chip->faults.size, 1u);
      EXPECT_EQ(chip->faults.entries[0].text, h.fault);
    }
  }
}

// Checks the two numeric bounds separately, each time with the other one set too high to matter.
TEST(Cpu, RunInstructionsStopsAtTheCycleBound) {
  auto chip = testing::ChipWith({0x01, 0x01, 0x01, 0x20, 0xFB});  // NOP NOP NOP BRA back
  // After the three NOPs the count is 6, still below 9, so the BRA runs as well and brings it to
  // exactly 9. The step limit of 100 is not reached.
  EXPECT_EQ(RunInstructions(*chip, 9, 100), 4u);  // 2+2+2+3 cycles reach 9
  EXPECT_EQ(chip->cycles, 9u);
  // Continues on the same chip from $0000, where the BRA led (5 - 5 = 0). The cycle bound is now
  // out of reach, so the step limit ends the run after one full loop and one more NOP. It also
  // shows that this loop is not taken for a wait loop, which would stop the run early.
  EXPECT_EQ(RunInstructions(*chip, UINT64_MAX, 5), 5u);
}

}  // namespace
}  // namespace zqsim

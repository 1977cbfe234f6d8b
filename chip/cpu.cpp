/*
 * Runs the chip's instructions: it fetches an opcode, charges its cycles and calls one of 256
 * handlers through a table. The handlers are mostly templates that combine a register, an operand
 * mode and an operation, and a prefix byte is itself a handler that fetches a second opcode and
 * goes on through another table. RunInstructions chooses a loop with or without the probe; that
 * loop deals with interrupts first and then lets Execute do one instruction. The state lives in
 * Chip, and a handler ends the run by setting stopRequested, which the loop tests before it goes
 * on.
 */
#include "chip/cpu.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/hex_text.h"
#include "chip/interrupts.h"
#include "chip/memory_map.h"
#include "chip/opcodes.h"
#include "chip/probe.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

using Handler = void (*)(Chip&);

// ---------------------------------------------------------------------------
// Operand naming. Every handler starts with PC on the byte after its opcode.
//   Imm       the operand bytes themselves (8 or 16 bits as the instruction wants)
//   Dir       an 8-bit address in page 0
//   Ext       a 16-bit address, high byte first
//   Idx, Idy  X or Y plus an unsigned 8-bit offset
//   A, B      the accumulators; X, Y, S the 16-bit registers; D is A:B
// ---------------------------------------------------------------------------

uint8_t Fetch8(Chip& c) { return ReadByte(c, c.cpu.pc++); }
// The high byte is fetched in a statement of its own because C++ does not fix the order of two
// calls within one expression. The bytes $12 $34 give $1234, and PC ends two further on.
uint16_t Fetch16(Chip& c) {
  const uint16_t high = Fetch8(c);
  return static_cast<uint16_t>(high << 8 | Fetch8(c));
}
// High byte first, again in its own statement, since a read of a register can have side effects.
// The cast makes the second address wrap, so a word at $FFFF takes its low byte from $0000.
uint16_t Read16(Chip& c, uint16_t a) {
  const uint16_t high = ReadByte(c, a);
  return static_cast<uint16_t>(high << 8 | ReadByte(c, static_cast<uint16_t>(a + 1)));
}
// Mirrors Read16: $1234 written to $0040 puts $12 at $0040 and $34 at $0041. The high byte is
// written first, which matters where the two bytes are registers.
void Write16(Chip& c, uint16_t a, uint16_t v) {
  WriteByte(c, a, static_cast<uint8_t>(v >> 8));
  WriteByte(c, static_cast<uint16_t>(a + 1), static_cast<uint8_t>(v));
}

// There is no Address here, so an immediate operand fits only the handlers that read; a store or a
// jump built with Imm would not compile.
struct Imm {
  static uint8_t Byte(Chip& c) { return Fetch8(c); }
  static uint16_t Word(Chip& c) { return Fetch16(c); }
};
// Mode is the deriving type itself, so its Address is bound at compile time. Address consumes
// operand bytes from the PC, and must therefore be called exactly once per operand; Byte and Word
// each do so, and a handler that calls Address itself must not call them as well.
template <class Mode>
struct MemoryOperand {
  static uint8_t Byte(Chip& c) { return ReadByte(c, Mode::Address(c)); }
  static uint16_t Word(Chip& c) { return Read16(c, Mode::Address(c)); }
};
// The fetched byte is widened with zeros, which keeps the address within $0000 to $00FF.
struct Dir : MemoryOperand<Dir> {
  static uint16_t Address(Chip& c) { return Fetch8(c); }
};
struct Ext : MemoryOperand<Ext> {
  static uint16_t Address(Chip& c) { return Fetch16(c); }
};
// The offset is never negative: $FF adds 255. The sum wraps at 16 bits, so X = $FFF0 with offset
// $20 gives $0010.
struct Idx : MemoryOperand<Idx> {
  static uint16_t Address(Chip& c) { return static_cast<uint16_t>(c.cpu.x + Fetch8(c)); }
};
struct Idy : MemoryOperand<Idy> {
  static uint16_t Address(Chip& c) { return static_cast<uint16_t>(c.cpu.y + Fetch8(c)); }
};

// Pointers to members, passed as template arguments so that one handler template serves several
// registers. Their type also guards the width: an 8-bit handler does not compile with X, Y or S
// where it hands the register to an 8-bit operation by its member type.
constexpr uint8_t Registers::*A = &Registers::a;
constexpr uint8_t Registers::*B = &Registers::b;
constexpr uint16_t Registers::*X = &Registers::x;
constexpr uint16_t Registers::*Y = &Registers::y;
constexpr uint16_t Registers::*S = &Registers::sp;

// A is the high half: A = $12 and B = $34 make $1234. D is composed on demand and has no member of
// its own, which is why its loads, stores and arithmetic have separate templates below.
uint16_t D(const Chip& c) { return static_cast<uint16_t>(c.cpu.a << 8 | c.cpu.b); }
void SetD(Chip& c, uint16_t v) {
  c.cpu.a = static_cast<uint8_t>(v >> 8);
  c.cpu.b = static_cast<uint8_t>(v);
}

// ---------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------

void SetFlag(Chip& c, uint8_t flag, bool on) {
  // Changes the named bit and leaves the others, so an operation that does not mention a flag
  // preserves it.
  c.cpu.ccr = on ? (c.cpu.ccr | flag) : (c.cpu.ccr & ~flag);
}
bool Flag(const Chip& c, uint8_t flag) { return c.cpu.ccr & flag; }
// The masked value converts to bool, so any nonzero bit counts as true. V and C are left to the
// caller.
void SetNz8(Chip& c, uint8_t v) {
  SetFlag(c, kFlagN, v & 0x80);
  SetFlag(c, kFlagZ, v == 0);
}
void SetNz16(Chip& c, uint16_t v) {
  SetFlag(c, kFlagN, v & 0x8000);
  SetFlag(c, kFlagZ, v == 0);
}
// Loads, stores and logic operations: N and Z from the value, V cleared.
void SetMoveFlags8(Chip& c, uint8_t v) {
  SetNz8(c, v);
  SetFlag(c, kFlagV, false);
}
void SetMoveFlags16(Chip& c, uint16_t v) {
  SetNz16(c, v);
  SetFlag(c, kFlagV, false);
}
// CCR written from a value (TAP, RTI): X can be cleared but never set again.
void SetCcr(Chip& c, uint8_t v) {
  // With X already clear, a value of $FF on a CCR of $90 gives $BF: the last term is $FF & $90 &
  // $40 = 0. With X set in the CCR, the bit simply follows the value.
  c.cpu.ccr = static_cast<uint8_t>((v & ~kFlagX) | (v & c.cpu.ccr & kFlagX));
}

// ---------------------------------------------------------------------------
// Arithmetic and logic on bytes: the result, flags as the data sheet names them
// ---------------------------------------------------------------------------

uint8_t AddWithCarry(Chip& c, uint8_t a, uint8_t m, unsigned carry) {
  // Computed in a wider type so that the carry out of bit 7 survives. For $7F + $01 the sum is
  // $80: H is set since $F + 1 exceeds $F, C is clear, and N is set.
  const unsigned sum = a + m + carry;
  const uint8_t r = static_cast<uint8_t>(sum);
  SetFlag(c, kFlagH, ((a & 0xF) + (m & 0xF) + carry) > 0xF);
  // Signed overflow: the operands agree in sign and the result does not. $7F + $01 has two
  // positive operands and the negative result $80, so V is set.
  SetFlag(c, kFlagV, ~(a ^ m) & (a ^ r) & 0x80);
  SetFlag(c, kFlagC, sum > 0xFF);
  SetNz8(c, r);
  return r;
}
uint8_t SubtractWithBorrow(Chip& c, uint8_t a, uint8_t m, unsigned borrow) {
  // A signed difference goes below zero exactly when a borrow is needed: $10 - $20 is -$10, stored
  // as $F0 with C set. H is not touched, unlike in the addition.
  const int difference = a - m - static_cast<int>(borrow);
  const uint8_t r = static_cast<uint8_t>(difference);
  // Subtraction overflows when the operands differ in sign and the result's sign is not that of
  // the first. $80 - $01 = $7F sets V: -128 - 1 does not fit in a byte.
  SetFlag(c, kFlagV, (a ^ m) & (a ^ r) & 0x80);
  SetFlag(c, kFlagC, difference < 0);
  SetNz8(c, r);
  return r;
}
uint8_t Add(Chip& c, uint8_t a, uint8_t m) { return AddWithCarry(c, a, m, 0); }
// The old C is read as an argument, before AddWithCarry overwrites it, and as a bool it adds
// exactly 0 or 1. This is what chains additions over several bytes.
uint8_t Adc(Chip& c, uint8_t a, uint8_t m) { return AddWithCarry(c, a, m, Flag(c, kFlagC)); }
uint8_t Sub(Chip& c, uint8_t a, uint8_t m) { return SubtractWithBorrow(c, a, m, 0); }
uint8_t Sbc(Chip& c, uint8_t a, uint8_t m) { return SubtractWithBorrow(c, a, m, Flag(c, kFlagC)); }
// Serves both the instruction that keeps the result and, through Probe, the one that only wants
// the flags. C and H stay as they were, as for the other two logic operations.
uint8_t And(Chip& c, uint8_t a, uint8_t m) {
  SetMoveFlags8(c, a & m);
  return a & m;
}
uint8_t Ora(Chip& c, uint8_t a, uint8_t m) {
  SetMoveFlags8(c, a | m);
  return a | m;
}
uint8_t Eor(Chip& c, uint8_t a, uint8_t m) {
  SetMoveFlags8(c, a ^ m);
  return a ^ m;
}

// The 16-bit counterpart of AddWithCarry with no carry in; H is left alone, as it describes the
// lower digit of a byte.
uint16_t Add16(Chip& c, uint16_t a, uint16_t m) {
  const uint32_t sum = uint32_t{a} + m;
  const uint16_t r = static_cast<uint16_t>(sum);
  SetFlag(c, kFlagV, ~(a ^ m) & (a ^ r) & 0x8000);
  SetFlag(c, kFlagC, sum > 0xFFFF);
  SetNz16(c, r);
  return r;
}
// The compares on D, X and Y use this as well and drop the result. The borrow is found by
// comparing the operands, so no wider type is needed: $0001 - $0002 gives $FFFF with C set.
uint16_t Sub16(Chip& c, uint16_t a, uint16_t m) {
  const uint16_t r = static_cast<uint16_t>(a - m);
  SetFlag(c, kFlagV, (a ^ m) & (a ^ r) & 0x8000);
  SetFlag(c, kFlagC, m > a);
  SetNz16(c, r);
  return r;
}

// ---------------------------------------------------------------------------
// Read-modify-write operations on one byte (accumulator or memory)
// ---------------------------------------------------------------------------

// Shifts and rotates: V = N xor C after the operation.
uint8_t ShiftResult(Chip& c, uint8_t r, bool carry) {
  // SetNz8 has to come before the last flag, which reads N back from the CCR. Shifting $40 left
  // gives $80 with N set and no carry, so V is set; shifting $C0 left also gives $80, but with
  // carry, so V is clear.
  SetFlag(c, kFlagC, carry);
  SetNz8(c, r);
  SetFlag(c, kFlagV, Flag(c, kFlagN) != carry);
  return r;
}
uint8_t Asl(Chip& c, uint8_t v) { return ShiftResult(c, static_cast<uint8_t>(v << 1), v & 0x80); }
// Bit 7 is put back, which keeps the sign: $81 becomes $C0 with C set, that is, -127 halves to
// -64.
uint8_t Asr(Chip& c, uint8_t v) { return ShiftResult(c, static_cast<uint8_t>((v >> 1) | (v & 0x80)), v & 1); }
// A zero enters at the top, so N always ends clear and V equals C.
uint8_t Lsr(Chip& c, uint8_t v) { return ShiftResult(c, v >> 1, v & 1); }
// The old C enters at the bottom. It is read while the arguments are evaluated, before ShiftResult
// replaces it with the bit shifted out.
uint8_t Rol(Chip& c, uint8_t v) {
  return ShiftResult(c, static_cast<uint8_t>((v << 1) | Flag(c, kFlagC)), v & 0x80);
}
// The old C enters at the top: $01 with C set gives $80, and C is set again by the bit that fell
// out.
uint8_t Ror(Chip& c, uint8_t v) {
  return ShiftResult(c, static_cast<uint8_t>((v >> 1) | (Flag(c, kFlagC) ? 0x80 : 0)), v & 1);
}
// Treated as 0 - v. Only v = 0 needs no borrow, hence C for a nonzero result; only $80 has no
// positive counterpart in a byte and comes back as itself with V set.
uint8_t Neg(Chip& c, uint8_t v) {
  const uint8_t r = static_cast<uint8_t>(-v);
  SetFlag(c, kFlagV, r == 0x80);
  SetFlag(c, kFlagC, r != 0);
  SetNz8(c, r);
  return r;
}
uint8_t Com(Chip& c, uint8_t v) {
  const uint8_t r = static_cast<uint8_t>(~v);
  SetMoveFlags8(c, r);
  SetFlag(c, kFlagC, true);
  return r;
}
// C is not touched, so a loop can count with this between the steps of a multi-byte addition. V
// marks the step from $7F to $80.
uint8_t Inc(Chip& c, uint8_t v) {
  SetFlag(c, kFlagV, v == 0x7F);
  SetNz8(c, static_cast<uint8_t>(v + 1));
  return static_cast<uint8_t>(v + 1);
}
// V marks the step from $80 to $7F. As with Inc, C survives, so zero is to be detected by Z and
// not by a borrow.
uint8_t Dec(Chip& c, uint8_t v) {
  SetFlag(c, kFlagV, v == 0x80);
  SetNz8(c, static_cast<uint8_t>(v - 1));
  return static_cast<uint8_t>(v - 1);
}
// The value is ignored; the parameter exists so that the function fits OnAcc, which passes the
// accumulator. H, I, X and S keep their state.
uint8_t Clr(Chip& c, uint8_t) {
  c.cpu.ccr = static_cast<uint8_t>((c.cpu.ccr & ~(kFlagN | kFlagV | kFlagC)) | kFlagZ);
  return 0;
}
// Returns nothing, since the operand is not written back; it therefore has its own handlers
// instead of OnAcc and OnMem. C is cleared, which the loads and logic operations do not do.
void Tst(Chip& c, uint8_t v) {
  SetMoveFlags8(c, v);
  SetFlag(c, kFlagC, false);
}

// ---------------------------------------------------------------------------
// Instruction families (R: register, M: operand mode, Op: the operation)
// ---------------------------------------------------------------------------

template <auto R, class M, uint8_t (*Op)(Chip&, uint8_t, uint8_t)>
void Alu(Chip& c) { c.cpu.*R = Op(c, c.cpu.*R, M::Byte(c)); }
// CMP and BIT: the flags of the operation, the register unchanged.
template <auto R, class M, uint8_t (*Op)(Chip&, uint8_t, uint8_t)>
void Probe(Chip& c) { Op(c, c.cpu.*R, M::Byte(c)); }
// The register is written first and the flags are then taken from it. The operand is read before
// the flags change.
template <auto R, class M>
void Load(Chip& c) {
  c.cpu.*R = M::Byte(c);
  SetMoveFlags8(c, c.cpu.*R);
}
// The flags come from the register and not from memory, so a location that does not keep the
// written value makes no difference to them.
template <auto R, class M>
void Store(Chip& c) {
  WriteByte(c, M::Address(c), c.cpu.*R);
  SetMoveFlags8(c, c.cpu.*R);
}

template <auto R, uint8_t (*Op)(Chip&, uint8_t)>
void OnAcc(Chip& c) { c.cpu.*R = Op(c, c.cpu.*R); }
// The address is worked out once and used for both the read and the write; a second call of
// Address would take the next instruction's bytes for an operand.
template <class M, uint8_t (*Op)(Chip&, uint8_t)>
void OnMem(Chip& c) {
  const uint16_t a = M::Address(c);
  WriteByte(c, a, Op(c, ReadByte(c, a)));
}
// CLR only writes: a read would have side effects on SCDR and SCSR.
template <class M>
void ClrMem(Chip& c) { WriteByte(c, M::Address(c), Clr(c, 0)); }
template <auto R>
void TstAcc(Chip& c) { Tst(c, c.cpu.*R); }
template <class M>
void TstMem(Chip& c) { Tst(c, M::Byte(c)); }

// With S as the register this loads the stack pointer itself, without the adjustment by one that
// ToStack makes.
template <auto R, class M>
void Load16(Chip& c) {
  c.cpu.*R = M::Word(c);
  SetMoveFlags16(c, c.cpu.*R);
}
template <auto R, class M>
void Store16(Chip& c) {
  Write16(c, M::Address(c), c.cpu.*R);
  SetMoveFlags16(c, c.cpu.*R);
}
// Sub16 sets the flags and its result is dropped, so the branches after it see register minus
// operand.
template <auto R, class M>
void Compare16(Chip& c) { Sub16(c, c.cpu.*R, M::Word(c)); }
// Once SetD has run, the flags are taken from the recombined pair, so N is bit 7 of A and Z needs
// both halves to be zero.
template <class M>
void LoadD(Chip& c) {
  SetD(c, M::Word(c));
  SetMoveFlags16(c, D(c));
}
template <class M>
void StoreD(Chip& c) {
  Write16(c, M::Address(c), D(c));
  SetMoveFlags16(c, D(c));
}
template <class M>
void CompareD(Chip& c) { Sub16(c, D(c), M::Word(c)); }
template <class M>
void AddD(Chip& c) { SetD(c, Add16(c, D(c), M::Word(c))); }
template <class M>
void SubD(Chip& c) { SetD(c, Sub16(c, D(c), M::Word(c))); }

// The stack: SP points to the next free byte; 16-bit values go low byte first.
void Push8(Chip& c, uint8_t v) { WriteByte(c, c.cpu.sp--, v); }
// SP is raised before the read, because it points below the last byte pushed. From SP = $00FF a
// push writes $00FF and leaves $00FE; the pull goes back to $00FF and reads there.
uint8_t Pull8(Chip& c) { return ReadByte(c, ++c.cpu.sp); }
// The low byte goes to the higher address, so the word lies in memory as Read16 expects it: with
// SP = $00FF, $1234 puts $34 at $00FF and $12 at $00FE, and SP ends at $00FD.
void Push16(Chip& c, uint16_t v) {
  Push8(c, static_cast<uint8_t>(v));
  Push8(c, static_cast<uint8_t>(v >> 8));
}
// The high byte comes off first, in its own statement to fix the order; Push16 has put it on last.
uint16_t Pull16(Chip& c) {
  const uint16_t high = Pull8(c);
  return static_cast<uint16_t>(high << 8 | Pull8(c));
}
// Pushes and pulls leave the flags alone, unlike loads and stores, so a program can save a
// register between a compare and its branch.
template <auto R>
void Push(Chip& c) { Push8(c, c.cpu.*R); }
template <auto R>
void Pull(Chip& c) { c.cpu.*R = Pull8(c); }
template <auto R>
void PushIndex(Chip& c) { Push16(c, c.cpu.*R); }
template <auto R>
void PullIndex(Chip& c) { c.cpu.*R = Pull16(c); }

// Branches: the condition on CCR, the displacement from the next instruction.
using Condition = bool (*)(uint8_t);
constexpr bool Always(uint8_t) { return true; }
constexpr bool Never(uint8_t) { return false; }
// The unsigned order after a compare. For $80 against $01 neither C nor Z is set, so 128 is higher
// than 1, although Less holds for the same pair.
constexpr bool Higher(uint8_t f) { return !(f & (kFlagC | kFlagZ)); }
constexpr bool LowerSame(uint8_t f) { return f & (kFlagC | kFlagZ); }
constexpr bool CarryClear(uint8_t f) { return !(f & kFlagC); }
constexpr bool CarrySet(uint8_t f) { return f & kFlagC; }
constexpr bool NotEqual(uint8_t f) { return !(f & kFlagZ); }
constexpr bool Equal(uint8_t f) { return f & kFlagZ; }
constexpr bool OverflowClear(uint8_t f) { return !(f & kFlagV); }
constexpr bool OverflowSet(uint8_t f) { return f & kFlagV; }
constexpr bool Plus(uint8_t f) { return !(f & kFlagN); }
constexpr bool Minus(uint8_t f) { return f & kFlagN; }
// N differs from V. The negations turn the masked bits into bools first: N is $08 and V is $02,
// and those values would differ even with both flags set. For $80 - $01 = $7F, N is clear and V is
// set, so -128 counts as less than 1.
constexpr bool Less(uint8_t f) { return !(f & kFlagN) != !(f & kFlagV); }
constexpr bool GreaterEqual(uint8_t f) { return !Less(f); }
constexpr bool LessEqual(uint8_t f) { return (f & kFlagZ) || Less(f); }
constexpr bool Greater(uint8_t f) { return !LessEqual(f); }

// The displacement is signed and counts from the byte after the instruction. A two-byte branch at
// $0010 with $FE goes from $0012 back by 2, to itself.
void Jump(Chip& c, uint8_t displacement) {
  c.cpu.pc = static_cast<uint16_t>(c.cpu.pc + static_cast<int8_t>(displacement));
}
template <Condition If>
void Branch(Chip& c) {
  // Fetched whether or not the branch is taken; otherwise a branch not taken would run its
  // displacement as the next opcode.
  const uint8_t displacement = Fetch8(c);
  if (If(c.cpu.ccr)) Jump(c, displacement);
}
// The displacement is fetched before the push, so the PC pushed is the return address. NoteCall
// comes last because it records the current SP as the frame and the current PC as the entry.
void Bsr(Chip& c) {
  const uint8_t displacement = Fetch8(c);
  Push16(c, c.cpu.pc);
  Jump(c, displacement);
  NoteCall(c, c.instructionPc, 2, -1);
}
template <class M>
void Jsr(Chip& c) {
  // The target comes first: working it out moves PC past the operand bytes, and only then is PC
  // the return address to push.
  const uint16_t target = M::Address(c);
  Push16(c, c.cpu.pc);
  c.cpu.pc = target;
  NoteCall(c, c.instructionPc, 2, -1);
}
template <class M>
void Jmp(Chip& c) { c.cpu.pc = M::Address(c); }
// The call record is not touched here. LiveCalls leaves out frames that SP has passed, and the
// next NoteCall drops them.
void Rts(Chip& c) { c.cpu.pc = Pull16(c); }

// Bit instructions: address or offset, mask, then (BRSET, BRCLR) displacement.
template <class M>
void Bset(Chip& c) {
  // The address is kept in a variable because the same location is read and then written. The
  // flags describe the whole new byte, not just the bits in the mask; C is unchanged.
  const uint16_t a = M::Address(c);
  const uint8_t v = ReadByte(c, a) | Fetch8(c);
  WriteByte(c, a, v);
  SetMoveFlags8(c, v);
}
template <class M>
void Bclr(Chip& c) {
  const uint16_t a = M::Address(c);
  const uint8_t v = ReadByte(c, a) & ~Fetch8(c);
  WriteByte(c, a, v);
  SetMoveFlags8(c, v);
}
// Branches when no bit of the mask is clear in the operand, so a mask of 0 always branches. For
// the mask $81, the operand $80 gives ~$80 & $81 = $01 and no branch. The flags are not changed.
template <class M>
void Brset(Chip& c) {
  const uint8_t v = M::Byte(c);
  // The mask and the displacement follow the operand's address in the instruction, so they are
  // fetched in separate statements, in that order, and even if no branch follows.
  const uint8_t mask = Fetch8(c);
  const uint8_t displacement = Fetch8(c);
  if ((~v & mask) == 0) Jump(c, displacement);
}
// Branches when no bit of the mask is set in the operand. A mask of 0 always branches here too.
template <class M>
void Brclr(Chip& c) {
  const uint8_t v = M::Byte(c);
  const uint8_t mask = Fetch8(c);
  const uint8_t displacement = Fetch8(c);
  if ((v & mask) == 0) Jump(c, displacement);
}

// Inherent instructions on the index registers and the stack pointer.
template <auto R>
void Increment16(Chip& c) { SetFlag(c, kFlagZ, ++(c.cpu.*R) == 0); }
// Z is the only flag changed, so a loop can count an index register down to zero and still carry C
// from pass to pass.
template <auto R>
void Decrement16(Chip& c) { SetFlag(c, kFlagZ, --(c.cpu.*R) == 0); }
// Unlike the index registers' steps, the stack pointer's steps change no flag at all.
void Ins(Chip& c) { ++c.cpu.sp; }
void Des(Chip& c) { --c.cpu.sp; }
// SP points at a free byte, so one is added to make the index register point at the last byte
// pushed: SP = $00FD gives $00FE.
template <auto R>
void FromStack(Chip& c) { c.cpu.*R = static_cast<uint16_t>(c.cpu.sp + 1); }
// The reverse of FromStack: the index register names the byte that the next pull should return,
// and SP goes one below it.
template <auto R>
void ToStack(Chip& c) { c.cpu.sp = static_cast<uint16_t>(c.cpu.*R - 1); }
// B counts as unsigned, the sum wraps at 16 bits, and no flag changes.
template <auto R>
void AddB(Chip& c) { c.cpu.*R = static_cast<uint16_t>(c.cpu.*R + c.cpu.b); }
// D is saved first, since SetD overwrites both of its halves. No flag changes.
template <auto R>
void ExchangeD(Chip& c) {
  const uint16_t d = D(c);
  SetD(c, c.cpu.*R);
  c.cpu.*R = d;
}

template <uint8_t F>
void ClearFlag(Chip& c) { SetFlag(c, F, false); }
template <uint8_t F>
void SetFlagBit(Chip& c) { SetFlag(c, F, true); }

// Inherent instructions on the accumulators.
void Aba(Chip& c) { c.cpu.a = Add(c, c.cpu.a, c.cpu.b); }
void Sba(Chip& c) { c.cpu.a = Sub(c, c.cpu.a, c.cpu.b); }
void Cba(Chip& c) { Sub(c, c.cpu.a, c.cpu.b); }
void Tab(Chip& c) {
  c.cpu.b = c.cpu.a;
  SetMoveFlags8(c, c.cpu.b);
}
void Tba(Chip& c) {
  c.cpu.a = c.cpu.b;
  SetMoveFlags8(c, c.cpu.a);
}
void Tap(Chip& c) { SetCcr(c, c.cpu.a); }
void Tpa(Chip& c) { c.cpu.a = c.cpu.ccr; }
void Asld(Chip& c) {
  // The old value is kept because C comes from its bit 15. V is worked out last, from the N and C
  // just set: $4000 becomes $8000 with N set and C clear, so V is set.
  const uint16_t d = D(c);
  const uint16_t r = static_cast<uint16_t>(d << 1);
  SetD(c, r);
  SetFlag(c, kFlagC, d & 0x8000);
  SetNz16(c, r);
  SetFlag(c, kFlagV, Flag(c, kFlagN) != Flag(c, kFlagC));
}
void Lsrd(Chip& c) {
  // The bit that falls out is read from the saved value, as D has already been replaced. $0001
  // gives 0 with C, Z and V set.
  const uint16_t d = D(c);
  SetD(c, d >> 1);
  SetFlag(c, kFlagC, d & 1);
  SetNz16(c, d >> 1);
  SetFlag(c, kFlagV, Flag(c, kFlagC));  // N is 0, so V = C
}
// Decimal adjust after adding two BCD bytes: the correction from H, C and the
// digits; C is set when the upper digit needed it. V is left as it was.
void Daa(Chip& c) {
  const uint8_t a = c.cpu.a;
  const unsigned low = a & 0xF, high = a >> 4;
  uint8_t correction = 0;
  bool carry = Flag(c, kFlagC);
  // The lower digit needs 6 more when it passed 15 (H) or ended between 10 and 15. $19 + $28
  // leaves $41 with H set, and adding $06 gives $47.
  if (Flag(c, kFlagH) || low > 9) correction |= 0x06;
  // The third case is an upper digit of 9 that the lower digit's correction is about to raise to
  // 10. $99 + $01 leaves $9A: both digits are corrected by $66, the byte becomes $00, and C stands
  // for the hundred.
  if (carry || high > 9 || (high > 8 && low > 9)) {
    correction |= 0x60;
    carry = true;
  }
  c.cpu.a = static_cast<uint8_t>(a + correction);
  SetNz8(c, c.cpu.a);
  SetFlag(c, kFlagC, carry);
}
void Mul(Chip& c) {
  // The largest product, 255 × 255 = $FE01, fits in D. C then copies bit 7 of the low byte, so
  // adding the carry to A rounds the product to its upper byte: $0180 sets C and A becomes 2.
  SetD(c, static_cast<uint16_t>(c.cpu.a * c.cpu.b));
  SetFlag(c, kFlagC, c.cpu.b & 0x80);
}
// Division by zero leaves $FFFF in X and sets C; D is undefined then and kept.
void Idiv(Chip& c) {
  // Copies of both operands, because X receives the quotient before the remainder is computed. D =
  // 100 and X = 7 leave X = 14 and D = 2.
  const uint16_t d = D(c), divisor = c.cpu.x;
  SetFlag(c, kFlagV, false);
  if (divisor == 0) {
    c.cpu.x = 0xFFFF;
    SetFlag(c, kFlagC, true);
    SetFlag(c, kFlagZ, false);
    return;
  }
  c.cpu.x = d / divisor;
  SetD(c, d % divisor);
  SetFlag(c, kFlagC, false);
  SetFlag(c, kFlagZ, c.cpu.x == 0);
}
// A fraction D / X needs D < X; otherwise V (and C for X = 0) and X = $FFFF.
void Fdiv(Chip& c) {
  const uint16_t d = D(c), divisor = c.cpu.x;
  // This one test covers a zero divisor as well, since no D is below zero; C then tells that case
  // from a quotient that is too large.
  if (divisor <= d) {
    c.cpu.x = 0xFFFF;
    SetFlag(c, kFlagV, true);
    SetFlag(c, kFlagC, divisor == 0);
    SetFlag(c, kFlagZ, false);
    return;
  }
  // D is moved up by 16 bits, so the quotient is a fraction of 65536: D = 1 and X = 2 give $8000,
  // a half. As D is below X here, the quotient stays below $10000 and the cast loses nothing.
  const uint32_t dividend = uint32_t{d} << 16;
  c.cpu.x = static_cast<uint16_t>(dividend / divisor);
  SetD(c, static_cast<uint16_t>(dividend % divisor));
  SetFlag(c, kFlagV, false);
  SetFlag(c, kFlagC, false);
  SetFlag(c, kFlagZ, c.cpu.x == 0);
}

// Writes the nine bytes that Rti takes back in the opposite order; a change to one of the two
// needs the same change in the other.
void PushAll(Chip& c) {
  Push16(c, c.cpu.pc);
  Push16(c, c.cpu.y);
  Push16(c, c.cpu.x);
  Push8(c, c.cpu.a);
  Push8(c, c.cpu.b);
  Push8(c, c.cpu.ccr);
}
// CCR was pushed last and so comes off first. It goes through SetCcr, so a stacked X bit cannot
// set the mask again. NoteReturn is called once the registers are all restored.
void Rti(Chip& c) {
  SetCcr(c, Pull8(c));
  c.cpu.b = Pull8(c);
  c.cpu.a = Pull8(c);
  c.cpu.x = Pull16(c);
  c.cpu.y = Pull16(c);
  c.cpu.pc = Pull16(c);
  NoteReturn(c);
}
// PC is already past the opcode when the entry is made. The cycles were charged from the table, so
// none are added here, unlike in Illegal.
void Swi(Chip& c) { EnterInterrupt(c, Source::Swi); }

// PC goes back to the instruction that caused the halt, prefix included, so it names that
// instruction and not the byte after it. The loop sees stopRequested once the handler has
// returned.
void HaltAt(Chip& c, Halt halt) {
  c.halt = halt;
  c.stopRequested = true;
  c.cpu.pc = c.instructionPc;
}
// Peeks at memory, so that composing a message is not a program's read. Behind a prefix both bytes
// are shown, as the first alone would not tell which opcode was meant.
std::string OpcodeBytes(const Chip& c) {
  const uint8_t first = PeekByte(c, c.instructionPc);
  std::string text = HexByteText(first, 2);
  if (PrefixPage(first) != kPageNone) {
    text += ' ';
    text += HexByteText(PeekByte(c, static_cast<uint16_t>(c.instructionPc + 1)), 2);
  }
  return text;
}
// An application gets the chip's own reaction, the trap through its vector;
// a boot program halts, which tells its author more than a jump into RAM.
void Illegal(Chip& c) {
  if (c.application) {
    // Only the probe is told; a trapped opcode does not go into the fault list. The text is not
    // built when no probe is there.
    if (c.probe != nullptr) NoteFault(c, "illegal opcode " + OpcodeBytes(c) + " at " + Address(c.instructionPc) + ": trapped to its vector");
    // The entry is made with PC back on the opcode itself, prefix included, instead of on the byte
    // after it.
    c.cpu.pc = c.instructionPc;
    c.cycles += kInterruptEntryCycles;
    EnterInterrupt(c, Source::Illegal);
    return;
  }
  ReportFault(c, "illegal opcode " + OpcodeBytes(c) + " at " + Address(c.instructionPc) + ": halted");
  HaltAt(c, Halt::IllegalOpcode);
}
// Halts whether or not the chip runs an application; there is no trap for this opcode as there is
// in Illegal.
void Test(Chip& c) {
  ReportFault(c, "TEST opcode at " + Address(c.instructionPc) + " (test mode only): halted");
  HaltAt(c, Halt::TestOpcode);
}
// The registers go on the stack before the wait begins, with PC already past the opcode, so a
// return from the interrupt goes on after the WAI.
void Wai(Chip& c) {
  PushAll(c);
  BeginWait(c);
}
void Stop(Chip& c) {
  if (Flag(c, kFlagS)) return;  // STOP is disabled while S is set
  // A boot program has no pins to wake it: a clean stop of the run.
  if (!c.application) return HaltAt(c, Halt::Stop);
  // An application's stop does not end the run through HaltAt; the loop meets it again in
  // ServeBeforeStep.
  BeginStop(c);
}
void Nop(Chip&) {}
// A prefix byte: the opcode after it on the page that it opens.
void Page18(Chip& c);
// Declared ahead because kPage1 names them, while their bodies use grids that are defined after
// it.
void Page1A(Chip& c);
void PageCD(Chip& c);

// A short name that keeps the grids readable. Unused slots have to hold it, since opcodes are
// called through the grids without a test for null.
constexpr Handler Ill = Illegal;

// ---------------------------------------------------------------------------
// The opcode grids
// ---------------------------------------------------------------------------

constexpr std::array<Handler, 256> kPage1 = {
/*         x0              x1              x2              x3              x4              x5              x6              x7
           x8              x9              xA              xB              xC              xD              xE              xF          */
/* 0x */   Test,           Nop,            Idiv,           Fdiv,           Lsrd,           Asld,           Tap,            Tpa,
           Increment16<X>, Decrement16<X>, ClearFlag<kFlagV>, SetFlagBit<kFlagV>, ClearFlag<kFlagC>, SetFlagBit<kFlagC>, ClearFlag<kFlagI>, SetFlagBit<kFlagI>,
/* 1x */   Sba,            Cba,            Brset<Dir>,     Brclr<Dir>,     Bset<Dir>,      Bclr<Dir>,      Tab,            Tba,
           Page18,         Daa,            Page1A,         Aba,            Bset<Idx>,      Bclr<Idx>,      Brset<Idx>,     Brclr<Idx>,
/* 2x */   Branch<Always>, Branch<Never>,  Branch<Higher>, Branch<LowerSame>, Branch<CarryClear>, Branch<CarrySet>, Branch<NotEqual>, Branch<Equal>,
           Branch<OverflowClear>, Branch<OverflowSet>, Branch<Plus>, Branch<Minus>, Branch<GreaterEqual>, Branch<Less>, Branch<Greater>, Branch<LessEqual>,
/* 3x */   FromStack<X>,   Ins,            Pull<A>,        Pull<B>,        Des,            ToStack<X>,     Push<A>,        Push<B>,
           PullIndex<X>,   Rts,            AddB<X>,        Rti,            PushIndex<X>,   Mul,            Wai,            Swi,
/* 4x */   OnAcc<A, Neg>,  Ill,            Ill,            OnAcc<A, Com>,  OnAcc<A, Lsr>,  Ill,            OnAcc<A, Ror>,  OnAcc<A, Asr>,
           OnAcc<A, Asl>,  OnAcc<A, Rol>,  OnAcc<A, Dec>,  Ill,            OnAcc<A, Inc>,  TstAcc<A>,      Ill,            OnAcc<A, Clr>,
/* 5x */   OnAcc<B, Neg>,  Ill,            Ill,            OnAcc<B, Com>,  OnAcc<B, Lsr>,  Ill,            OnAcc<B, Ror>,  OnAcc<B, Asr>,
           OnAcc<B, Asl>,  OnAcc<B, Rol>,  OnAcc<B, Dec>,  Ill,            OnAcc<B, Inc>,  TstAcc<B>,      Ill,            OnAcc<B, Clr>,
/* 6x */   OnMem<Idx, Neg>, Ill,           Ill,            OnMem<Idx, Com>, OnMem<Idx, Lsr>, Ill,          OnMem<Idx, Ror>, OnMem<Idx, Asr>,
           OnMem<Idx, Asl>, OnMem<Idx, Rol>, OnMem<Idx, Dec>, Ill,         OnMem<Idx, Inc>, TstMem<Idx>,   Jmp<Idx>,       ClrMem<Idx>,
/* 7x */   OnMem<Ext, Neg>, Ill,           Ill,            OnMem<Ext, Com>, OnMem<Ext, Lsr>, Ill,          OnMem<Ext, Ror>, OnMem<Ext, Asr>,
           OnMem<Ext, Asl>, OnMem<Ext, Rol>, OnMem<Ext, Dec>, Ill,         OnMem<Ext, Inc>, TstMem<Ext>,   Jmp<Ext>,       ClrMem<Ext>,
/* 8x */   Alu<A, Imm, Sub>, Probe<A, Imm, Sub>, Alu<A, Imm, Sbc>, SubD<Imm>, Alu<A, Imm, And>, Probe<A, Imm, And>, Load<A, Imm>, Ill,
           Alu<A, Imm, Eor>, Alu<A, Imm, Adc>, Alu<A, Imm, Ora>, Alu<A, Imm, Add>, Compare16<X, Imm>, Bsr,    Load16<S, Imm>, ExchangeD<X>,
/* 9x */   Alu<A, Dir, Sub>, Probe<A, Dir, Sub>, Alu<A, Dir, Sbc>, SubD<Dir>, Alu<A, Dir, And>, Probe<A, Dir, And>, Load<A, Dir>, Store<A, Dir>,
           Alu<A, Dir, Eor>, Alu<A, Dir, Adc>, Alu<A, Dir, Ora>, Alu<A, Dir, Add>, Compare16<X, Dir>, Jsr<Dir>, Load16<S, Dir>, Store16<S, Dir>,
/* Ax */   Alu<A, Idx, Sub>, Probe<A, Idx, Sub>, Alu<A, Idx, Sbc>, SubD<Idx>, Alu<A, Idx, And>, Probe<A, Idx, And>, Load<A, Idx>, Store<A, Idx>,
           Alu<A, Idx, Eor>, Alu<A, Idx, Adc>, Alu<A, Idx, Ora>, Alu<A, Idx, Add>, Compare16<X, Idx>, Jsr<Idx>, Load16<S, Idx>, Store16<S, Idx>,
/* Bx */   Alu<A, Ext, Sub>, Probe<A, Ext, Sub>, Alu<A, Ext, Sbc>, SubD<Ext>, Alu<A, Ext, And>, Probe<A, Ext, And>, Load<A, Ext>, Store<A, Ext>,
           Alu<A, Ext, Eor>, Alu<A, Ext, Adc>, Alu<A, Ext, Ora>, Alu<A, Ext, Add>, Compare16<X, Ext>, Jsr<Ext>, Load16<S, Ext>, Store16<S, Ext>,
/* Cx */   Alu<B, Imm, Sub>, Probe<B, Imm, Sub>, Alu<B, Imm, Sbc>, AddD<Imm>, Alu<B, Imm, And>, Probe<B, Imm, And>, Load<B, Imm>, Ill,
           Alu<B, Imm, Eor>, Alu<B, Imm, Adc>, Alu<B, Imm, Ora>, Alu<B, Imm, Add>, LoadD<Imm>,    PageCD,         Load16<X, Imm>, Stop,
/* Dx */   Alu<B, Dir, Sub>, Probe<B, Dir, Sub>, Alu<B, Dir, Sbc>, AddD<Dir>, Alu<B, Dir, And>, Probe<B, Dir, And>, Load<B, Dir>, Store<B, Dir>,
           Alu<B, Dir, Eor>, Alu<B, Dir, Adc>, Alu<B, Dir, Ora>, Alu<B, Dir, Add>, LoadD<Dir>,    StoreD<Dir>,    Load16<X, Dir>, Store16<X, Dir>,
/* Ex */   Alu<B, Idx, Sub>, Probe<B, Idx, Sub>, Alu<B, Idx, Sbc>, AddD<Idx>, Alu<B, Idx, And>, Probe<B, Idx, And>, Load<B, Idx>, Store<B, Idx>,
           Alu<B, Idx, Eor>, Alu<B, Idx, Adc>, Alu<B, Idx, Ora>, Alu<B, Idx, Add>, LoadD<Idx>,    StoreD<Idx>,    Load16<X, Idx>, Store16<X, Idx>,
/* Fx */   Alu<B, Ext, Sub>, Probe<B, Ext, Sub>, Alu<B, Ext, Sbc>, AddD<Ext>, Alu<B, Ext, And>, Probe<B, Ext, And>, Load<B, Ext>, Store<B, Ext>,
           Alu<B, Ext, Eor>, Alu<B, Ext, Adc>, Alu<B, Ext, Ora>, Alu<B, Ext, Add>, LoadD<Ext>,    StoreD<Ext>,    Load16<X, Ext>, Store16<X, Ext>,
};

// After $18: the Y forms (IDY operands, Y in place of X).
constexpr std::array<Handler, 256> kPage18 = {
/*         x0              x1              x2              x3              x4              x5              x6              x7
           x8              x9              xA              xB              xC              xD              xE              xF          */
/* 0x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Increment16<Y>, Decrement16<Y>, Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 1x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Bset<Idy>,      Bclr<Idy>,      Brset<Idy>,     Brclr<Idy>,
/* 2x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 3x */   FromStack<Y>,   Ill,            Ill,            Ill,            Ill,            ToStack<Y>,     Ill,            Ill,
           PullIndex<Y>,   Ill,            AddB<Y>,        Ill,            PushIndex<Y>,   Ill,            Ill,            Ill,
/* 4x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 5x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 6x */   OnMem<Idy, Neg>, Ill,           Ill,            OnMem<Idy, Com>, OnMem<Idy, Lsr>, Ill,          OnMem<Idy, Ror>, OnMem<Idy, Asr>,
           OnMem<Idy, Asl>, OnMem<Idy, Rol>, OnMem<Idy, Dec>, Ill,         OnMem<Idy, Inc>, TstMem<Idy>,   Jmp<Idy>,       ClrMem<Idy>,
/* 7x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 8x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Compare16<Y, Imm>, Ill,         Ill,            ExchangeD<Y>,
/* 9x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Compare16<Y, Dir>, Ill,         Ill,            Ill,
/* Ax */   Alu<A, Idy, Sub>, Probe<A, Idy, Sub>, Alu<A, Idy, Sbc>, SubD<Idy>, Alu<A, Idy, And>, Probe<A, Idy, And>, Load<A, Idy>, Store<A, Idy>,
           Alu<A, Idy, Eor>, Alu<A, Idy, Adc>, Alu<A, Idy, Ora>, Alu<A, Idy, Add>, Compare16<Y, Idy>, Jsr<Idy>, Load16<S, Idy>, Store16<S, Idy>,
/* Bx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Compare16<Y, Ext>, Ill,         Ill,            Ill,
/* Cx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Load16<Y, Imm>, Ill,
/* Dx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Load16<Y, Dir>, Store16<Y, Dir>,
/* Ex */   Alu<B, Idy, Sub>, Probe<B, Idy, Sub>, Alu<B, Idy, Sbc>, AddD<Idy>, Alu<B, Idy, And>, Probe<B, Idy, And>, Load<B, Idy>, Store<B, Idy>,
           Alu<B, Idy, Eor>, Alu<B, Idy, Adc>, Alu<B, Idy, Ora>, Alu<B, Idy, Add>, LoadD<Idy>,    StoreD<Idy>,    Load16<Y, Idy>, Store16<Y, Idy>,
/* Fx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Load16<Y, Ext>, Store16<Y, Ext>,
};

// After $1A: CPD, and the Y register's loads, stores and compares with IDX operands.
constexpr std::array<Handler, 256> kPage1A = {
/*         x0              x1              x2              x3              x4              x5              x6              x7
           x8              x9              xA              xB              xC              xD              xE              xF          */
/* 0x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 1x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 2x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 3x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 4x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 5x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 6x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 7x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 8x */   Ill,            Ill,            Ill,            CompareD<Imm>,  Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 9x */   Ill,            Ill,            Ill,            CompareD<Dir>,  Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Ax */   Ill,            Ill,            Ill,            CompareD<Idx>,  Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Compare16<Y, Idx>, Ill,         Ill,            Ill,
/* Bx */   Ill,            Ill,            Ill,            CompareD<Ext>,  Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Cx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Dx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Ex */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Load16<Y, Idx>, Store16<Y, Idx>,
/* Fx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
};

// After $CD: CPD, and the X register's loads, stores and compares with IDY operands.
constexpr std::array<Handler, 256> kPageCD = {
/*         x0              x1              x2              x3              x4              x5              x6              x7
           x8              x9              xA              xB              xC              xD              xE              xF          */
/* 0x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 1x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 2x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 3x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 4x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 5x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 6x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 7x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 8x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* 9x */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Ax */   Ill,            Ill,            Ill,            CompareD<Idy>,  Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Compare16<X, Idy>, Ill,         Ill,            Ill,
/* Bx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Cx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Dx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
/* Ex */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Load16<X, Idy>, Store16<X, Idy>,
/* Fx */   Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
           Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,            Ill,
};

// The data sheet's cycles of every opcode, copied once from the decoder's
// table into one array the instruction loop reads without a call. A prefix
// byte costs nothing of its own: its page's opcode is charged in full.
using CycleTable = std::array<std::array<uint8_t, 256>, 4>;
// The first index is the value of the Page enumerator, so the pages must be numbered 0 to 3 to
// fit.
const CycleTable kCycles = [] {
  CycleTable table{};
  for (int page = 0; page < 4; ++page)
    for (int opcode = 0; opcode < 256; ++opcode)
      table[page][opcode] = InfoFor(static_cast<Page>(page), static_cast<uint8_t>(opcode)).cycles;
  // Execute charges the prefix byte before its handler runs, and OnPage then charges the opcode
  // behind it. A prefix entry other than 0 would count those cycles twice.
  for (int opcode = 0; opcode < 256; ++opcode)
    if (PrefixPage(static_cast<uint8_t>(opcode)) != kPageNone) table[kPageNone][opcode] = 0;
  return table;
}();

// The second half of a prefixed instruction. instructionPc still points at the prefix, so messages
// and halts name the start of the whole instruction, while Fetch8 leaves PC on the operand as the
// handlers expect.
template <Page P>
void OnPage(Chip& c, const std::array<Handler, 256>& grid) {
  const uint8_t opcode = Fetch8(c);
  c.cycles += kCycles[P][opcode];
  grid[opcode](c);
}
// The qualified name is the page's number for the cycle table; the plain one is the grid of
// handlers defined above.
void Page18(Chip& c) { OnPage<zqdis::kPage18>(c, kPage18); }
void Page1A(Chip& c) { OnPage<zqdis::kPage1A>(c, kPage1A); }
void PageCD(Chip& c) { OnPage<zqdis::kPageCD>(c, kPageCD); }

// Nothing has been fetched yet, so PC already is the address to report, and it needs no setting
// back as in HaltAt.
void RanIntoNoMemory(Chip& c) {
  ReportFault(c, "the program ran to " + Address(c.cpu.pc) + ", where there is no memory: halted");
  c.halt = Halt::NoMemory;
  c.stopRequested = true;
}

// Step's work, inlined into the instruction loop. Under a probe the fetch
// reads fetchPages, whose pages without a look are as plainPages has them:
// the probe looks only on a kLookedPage (`looked`: it has already looked).
template <bool kProbed>
[[gnu::always_inline]] inline bool Execute(Chip& chip, bool looked = false) {
  // Kept in a local because the handler will change the PC, and the address is needed for the
  // page, the byte and instructionPc.
  const uint16_t pc = chip.cpu.pc;
  uint8_t opcode;
  // The high byte of the address selects the page: $B612 looks up entry $B6. One comparison then
  // separates the plain pages from both marks, as these are the two lowest values an int32_t can
  // have.
  const int32_t base = (kProbed ? chip.fetchPages : chip.plainPages)[pc >> 8];
  // Above both marks: a plain page's offset.
  if (base > kLookedPage) [[likely]] {
    opcode = PlainByte(chip, base, pc);
  } else {
    // Stays at this mark for a page that is not plain. Only a page marked for the probe can
    // replace it, below.
    int32_t plain = kNotPlain;
    if constexpr (kProbed) {
      if (base == kLookedPage) {
        // False means that nothing was executed: PC, clock and counts are unchanged, and the
        // caller ends its run before this instruction.
        if (!looked && StopsBefore(chip)) return false;
        // The mark has taken the place of the offset in fetchPages, so the offset is fetched from
        // plainPages. It may be kNotPlain there too, and then the slower ways below apply.
        plain = chip.plainPages[pc >> 8];
      }
    }
    // Set before the fetch, because a fault reported from here on takes its address from this
    // field.
    chip.instructionPc = pc;
    if (plain != kNotPlain) {
      opcode = PlainByte(chip, plain, pc);
    } else if (pc < chip.directRamEnd) {
      // RAM below the first watched address: its page is not plain, its bytes still are.
      opcode = chip.ram[pc];
    } else {
      // In expanded mode every address answers.
      if (pc >= kRamSize && !chip.expanded && !IsMemory(chip, pc)) [[unlikely]] {
        // True, although no instruction ran: the loop ends through stopRequested, not through the
        // probe's way out.
        RanIntoNoMemory(chip);
        return true;
      }
      opcode = ReadOutsideRam(chip, pc);
    }
  }
  // The fast path has not set this yet. HaltAt, the messages and the call record rely on it while
  // the handler runs.
  chip.instructionPc = pc;
  // PC is moved on before the handler runs, which expects it on the first operand byte; the cast
  // wraps $FFFF to $0000.
  chip.cpu.pc = static_cast<uint16_t>(pc + 1);
  // Charged in advance, so whatever the handler does to a device happens with the clock already at
  // the end of the instruction. Cycles added by the handler itself, for a prefixed opcode or a
  // trap, come on top.
  chip.cycles += kCycles[kPageNone][opcode];
  kPage1[opcode](chip);
  // Counts halting instructions too, as their handlers return here like the others.
  ++chip.instructions;
  // A flag set during the instruction is seen after it.
  if (chip.cycles >= chip.timerEvent) [[unlikely]] AdvanceTimer(chip);
  return true;
}

// The instruction loop, with the probe's look before each instruction or
// without it (the probe is not put on or taken off during a run).
template <bool kProbed>
uint64_t Run(Chip& chip, uint64_t untilCycle, uint64_t maxSteps) {
  // A request left from an earlier run would otherwise end this one before its first instruction.
  chip.stopRequested = false;
  // The limits are tested between instructions, so the clock can end a little past untilCycle: an
  // instruction of 4 cycles begun at 99 with a limit of 100 ends at 103.
  uint64_t count = 0;
  // A write to SCDR during the run can bring the SCI's next event forward.
  while (count < maxSteps && chip.cycles < std::min(untilCycle, chip.nextEvent) && !chip.stopRequested) {
    // Keeps the probe from being asked twice about one instruction when it was already asked ahead
    // of an interrupt that then was not taken.
    bool looked = false;
    if (chip.interrupts.asserted || chip.interrupts.waiting) [[unlikely]] {
      // The probe looks before an interrupt's entry too, as before every instruction.
      if constexpr (kProbed) {
        if (StopsBefore(chip)) break;
        looked = true;
      }
      // True means that an interrupt was entered or time was spent waiting. The limits are then
      // tested anew before any instruction runs, and nothing is added to the count.
      if (ServeBeforeStep(chip, std::min(untilCycle, chip.nextEvent))) continue;
    }
    if (!Execute<kProbed>(chip, looked)) break;
    ++count;
  }
  // Instructions only; interrupt entries and waits are not included, so maxSteps does not bound
  // them.
  return count;
}

}  // namespace

// One instruction without a look by the probe and without serving interrupts; a caller that wants
// those has to go through RunInstructions.
void Step(Chip& chip) { Execute<false>(chip); }

// Returns true when it has used the turn, so no instruction may follow until the caller has tested
// its limits again. The order matters: a stopped chip is dealt with before interrupts are served,
// and waiting comes last.
bool ServeBeforeStep(Chip& chip, uint64_t limit) {
  // Run calls this function only while asserted or waiting is set, so these two states are noticed
  // there only together with one of those.
  if (chip.interrupts.stopped || chip.interrupts.held) [[unlikely]] {
    WaitInStop(chip, limit);
    return true;
  }
  // An asserted interrupt may still not be served, for instance because it is masked; the chip
  // then goes on to wait or to run its next instruction.
  if (chip.interrupts.asserted && ServeInterrupt(chip)) return true;
  if (!chip.interrupts.waiting) return false;
  // Reached only when no interrupt was taken. The limit keeps the wait from running past the
  // caller's end or the next SCI event.
  WaitForInterrupt(chip, limit);
  return true;
}

// The choice is made once for the whole run, so that the loop without a probe carries no test for
// it.
uint64_t RunInstructions(Chip& chip, uint64_t untilCycle, uint64_t maxSteps) {
  return chip.probe != nullptr ? Run<true>(chip, untilCycle, maxSteps) : Run<false>(chip, untilCycle, maxSteps);
}

// Without a default label, a compiler can warn when a new Halt value has no text here.
const char* HaltText(Halt halt) {
  switch (halt) {
    case Halt::None: return "running";
    case Halt::IllegalOpcode: return "halted on an illegal opcode";
    case Halt::TestOpcode: return "halted on the TEST opcode";
    case Halt::NoMemory: return "halted: the program ran where there is no memory";
    case Halt::Stop: return "halted by STOP";
    case Halt::Wai: return "halted by WAI (no interrupt will come)";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

}  // namespace zqsim

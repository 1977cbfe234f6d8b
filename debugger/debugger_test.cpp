// The debugger core on a chip of its own (no zqsim around it): the call
// stack through calls and an interrupt, finish past pushes and pulls,
// conditions and hit counts, watchpoints with their bytes and the pages they
// slow, stepping by line into and over an interrupt, going back to the
// previous stop across the history's copies, and a pause from another thread.
#include "debugger/debugger.h"

#include "debugger/chip_target.h"

#include <gtest/gtest.h>

#include <thread>

#include "chip/opcodes.h"
#include "chip/test_support.h"

namespace zqdbg {
namespace {

// LOOP: JSR SUB; INC $40; BRA LOOP. SUB: PSHA; BSR INNER; PULA; SWI; RTS.
// INNER: INCA; RTS. The SWI's slot jumps to HANDLER: INC $41; and the
// 16-bit count at $42 up by one; RTI.
const std::vector<uint8_t> kProgram = {
    0x8E, 0x00, 0xBF,        // 0000 LDS #$00BF
    0xBD, 0x00, 0x10,        // 0003 LOOP JSR SUB
    0x7C, 0x00, 0x40,        // 0006 INC $40
    0x20, 0xF8,              // 0009 BRA LOOP
    0x01, 0x01, 0x01, 0x01, 0x01,
    0x36,                    // 0010 SUB PSHA
    0x8D, 0x04,              // 0011 BSR INNER
    0x32,                    // 0013 PULA
    0x3F,                    // 0014 SWI
    0x39,                    // 0015 RTS
    0x01,                    // 0016 NOP
    0x4C,                    // 0017 INNER INCA
    0x39,                    // 0018 RTS
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x7C, 0x00, 0x41,        // 0020 HANDLER INC $41
    0xDE, 0x42,              // 0023 LDX $42
    0x08,                    // 0025 INX
    0xDF, 0x42,              // 0026 STX $42
    0x3B,                    // 0028 RTI
    0x86, 0x40,              // 0029 CLOCK LDAA #RTIF
    0xB7, 0x10, 0x25,        // 002B STAA TFLG2
    0x3B,                    // 002E RTI
};
constexpr uint16_t kSwiSlot = 0x00F4;
constexpr uint16_t kRtiSlot = 0x00EB;  // the real-time interrupt's, to CLOCK

std::unique_ptr<zqsim::Chip> ProgramChip() {
  auto chip = zqsim::testing::ChipWith({});
  std::copy(kProgram.begin(), kProgram.end(), chip->ram.begin());
  chip->ram[kSwiSlot] = 0x7E;  // JMP HANDLER
  chip->ram[kSwiSlot + 1] = 0x00;
  chip->ram[kSwiSlot + 2] = 0x20;
  chip->ram[kRtiSlot] = 0x7E;  // JMP CLOCK
  chip->ram[kRtiSlot + 1] = 0x00;
  chip->ram[kRtiSlot + 2] = 0x29;
  return chip;
}

struct Session {
  ChipTarget target{ProgramChip()};
  Debugger debugger{target};
  Session() { EXPECT_EQ(debugger.Start().kind, StopKind::Entry); }
  zqsim::Chip& chip() { return target.Simulated(); }
  int Break(uint16_t address, const std::string& condition = "", uint64_t hits = 0) {
    int number = 0;
    std::string error;
    EXPECT_TRUE(debugger.SetBreakpoint(address, condition, hits, number, error)) << error;
    return number;
  }
};

TEST(Debugger, CallStackThroughCallsAndAnInterrupt) {
  Session s;
  s.Break(0x0017);
  ASSERT_EQ(s.debugger.Continue().kind, StopKind::Breakpoint);
  // Innermost first: INNER, called by the BSR in SUB, called by the JSR at LOOP.
  std::vector<Frame> frames = s.debugger.CallStack();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].pc, 0x0017);
  EXPECT_EQ(frames[0].entry, 0x0017);
  EXPECT_EQ(frames[1].pc, 0x0011);
  EXPECT_EQ(frames[1].entry, 0x0010);
  EXPECT_EQ(frames[2].pc, 0x0003);
  s.Break(0x0020);
  ASSERT_EQ(s.debugger.Continue().kind, StopKind::Breakpoint);
  frames = s.debugger.CallStack();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].pc, 0x0020);
  EXPECT_TRUE(frames[0].interrupt);
  EXPECT_EQ(frames[0].source, "SWI");
  EXPECT_EQ(frames[0].entry, kSwiSlot);
  // The interrupted instruction is the one after the SWI, in SUB.
  EXPECT_EQ(frames[1].pc, 0x0015);
  EXPECT_FALSE(frames[1].interrupt);
  EXPECT_EQ(frames[1].entry, 0x0010);
  EXPECT_EQ(frames[2].pc, 0x0003);
  // Back in the loop every call has returned.
  s.Break(0x0006);
  ASSERT_EQ(s.debugger.Continue().kind, StopKind::Breakpoint);
  EXPECT_EQ(s.debugger.CallStack().size(), 1u);
}

// A breakpoint on another page than the one running: the run reaches it
// when the program goes there (the look is made on that page only).
TEST(Debugger, BreakpointOnAnotherPage) {
  // $0000: LDS #$00BF; JSR $B600; BRA *. $B600 in the internal EEPROM: INCA; RTS.
  auto chip = zqsim::testing::ChipWith({0x8E, 0x00, 0xBF, 0xBD, 0xB6, 0x00, 0x20, 0xFE});
  chip->eeprom.bytes[0] = 0x4C;
  chip->eeprom.bytes[1] = 0x39;
  ChipTarget target(std::move(chip));
  Debugger debugger(target);
  debugger.Start();
  int number = 0;
  std::string error;
  ASSERT_TRUE(debugger.SetBreakpoint(0xB601, "", 0, number, error));
  EXPECT_EQ(debugger.Continue().kind, StopKind::Breakpoint);
  EXPECT_EQ(target.Simulated().cpu.pc, 0xB601);
  EXPECT_EQ(target.Simulated().cpu.a, 1);
  // On, past it, back to the loop at $0006 that never comes there again.
  EXPECT_EQ(debugger.StepInstruction(1000).kind, StopKind::Step);
  EXPECT_EQ(target.Simulated().cpu.pc, 0x0006);
}

TEST(Debugger, FinishWaitsForTheReturnPastPushesAndPulls) {
  Session s;
  s.Break(0x0010);
  ASSERT_EQ(s.debugger.Continue().kind, StopKind::Breakpoint);
  s.debugger.StepInstruction(1);  // PSHA: SP lower than at the call
  // PULA raises SP again, and the SWI's RTI: neither is the return.
  const StopInfo out = s.debugger.StepOut();
  EXPECT_EQ(out.text, "finish");
  EXPECT_EQ(s.chip().cpu.pc, 0x0006);
  EXPECT_EQ(s.chip().cpu.sp, 0x00BF);
}

// next: one instruction, the calls and interrupts it leads to run whole, and an
// interrupt due before it too; the SWI's handler as well.
TEST(Debugger, NextRunsInterruptsAndCallsWhole) {
  Session s;
  s.debugger.Until(0x0006);
  zqsim::Chip& chip = s.chip();
  chip.registers[0x24] |= 0x40;  // RTII
  chip.registers[0x25] = 0x40;   // RTIF: the interrupt is due
  chip.cpu.ccr &= static_cast<uint8_t>(~zqsim::kFlagI);
  const StopInfo stop = s.debugger.StepOverInstruction();
  EXPECT_EQ(stop.text, "step");
  EXPECT_EQ(chip.cpu.pc, 0x0009);
  EXPECT_EQ(chip.ram[0x40], 1);           // INC $40 ran
  EXPECT_EQ(chip.registers[0x25], 0x00);  // and the handler before it
  s.debugger.Until(0x0014);
  EXPECT_EQ(s.debugger.StepOverInstruction().text, "step");
  EXPECT_EQ(chip.cpu.pc, 0x0015);
  EXPECT_EQ(chip.ram[0x41], 2);
  s.debugger.Until(0x0003);
  EXPECT_EQ(s.debugger.StepOverInstruction().text, "next");
  EXPECT_EQ(chip.cpu.pc, 0x0006);
}

TEST(Debugger, ConditionsAndHitCounts) {
  struct Case {
    std::string condition;
    uint64_t hits;
    uint8_t count;  // [$40] at the stop
  };
  for (const Case& c : std::vector<Case>{{"[$40]=3", 0, 3}, {"", 4, 3}, {"[$40]>=2 && A=0", 2, 3}, {"[$40]<3", 2, 1}}) {
    SCOPED_TRACE(c.condition + " hits " + std::to_string(c.hits));
    Session s;
    const int number = s.Break(0x0006, c.condition, c.hits);
    const StopInfo stop = s.debugger.Continue();
    ASSERT_EQ(stop.kind, StopKind::Breakpoint);
    EXPECT_EQ(stop.item, number);
    EXPECT_EQ(s.chip().ram[0x40], c.count);
  }
  Session s;
  int number = 0;
  std::string error;
  EXPECT_FALSE(s.debugger.SetBreakpoint(0x0006, "Q=1", 0, number, error));
  EXPECT_EQ(error, "condition Q=1: unknown name: Q");
  EXPECT_TRUE(s.debugger.SetBreakpoint(0x0006, "", 0, number, error));
  EXPECT_FALSE(s.debugger.SetBreakpoint(0x0006, "", 0, number, error));
  EXPECT_EQ(error, "breakpoint 1 is there already");
}

TEST(Debugger, WatchpointsNameTheAccessAndSlowOnlyTheirPages) {
  struct Case {
    bool read, write;
    uint16_t address;
    uint16_t accessPc;
    bool accessWrite;
    uint8_t oldValue, newValue;
  };
  for (const Case& c : std::vector<Case>{{false, true, 0x41, 0x0020, true, 0x00, 0x01},
                                         {true, false, 0x41, 0x0020, false, 0x00, 0x00},
                                         {true, true, 0x40, 0x0006, false, 0x00, 0x00},
                                         {false, true, 0x40, 0x0006, true, 0x00, 0x01}}) {
    SCOPED_TRACE(c.address);
    Session s;
    int number = 0;
    std::string error;
    ASSERT_TRUE(s.debugger.SetWatchpoint(c.address, c.address, c.read, c.write, number, error));
    EXPECT_EQ(s.chip().directRamEnd, c.address);
    // Reads of RAM take the slow way only for a watchpoint on reads.
    EXPECT_EQ(s.chip().plainPages[0x00] == zqsim::kNotPlain, c.read);
    const StopInfo stop = s.debugger.Continue();
    ASSERT_EQ(stop.kind, StopKind::Watchpoint);
    EXPECT_EQ(stop.item, number);
    EXPECT_EQ(stop.accessPc, c.accessPc);
    EXPECT_EQ(stop.accessAddress, c.address);
    EXPECT_EQ(stop.accessWrite, c.accessWrite);
    EXPECT_EQ(stop.oldValue, c.oldValue);
    EXPECT_EQ(stop.newValue, c.newValue);
    // Back to the same stop from one instruction on: the same access named.
    s.debugger.StepInstruction(1);
    const StopInfo back = s.debugger.ReverseContinue();
    ASSERT_EQ(back.kind, StopKind::Watchpoint) << back.error;
    EXPECT_EQ(back.item, number);
    EXPECT_EQ(back.accessPc, c.accessPc);
    EXPECT_EQ(back.accessAddress, c.address);
    EXPECT_EQ(back.accessWrite, c.accessWrite);
    EXPECT_EQ(back.oldValue, c.oldValue);
    EXPECT_EQ(back.newValue, c.newValue);
  }
  // Watchpoints on the internal EEPROM leave RAM and the other pages plain;
  // one on writes leaves even its own page plain for reads.
  Session s;
  int number = 0;
  std::string error;
  ASSERT_TRUE(s.debugger.SetWatchpoint(0xB600, 0xB601, false, true, number, error));
  EXPECT_EQ(s.chip().directRamEnd, zqsim::kRamSize);
  EXPECT_NE(s.chip().plainPages[0xB6], zqsim::kNotPlain);
  ASSERT_TRUE(s.debugger.SetWatchpoint(0xB700, 0xB700, true, false, number, error));
  EXPECT_NE(s.chip().plainPages[0x00], zqsim::kNotPlain);
  EXPECT_NE(s.chip().plainPages[0xB6], zqsim::kNotPlain);
  EXPECT_EQ(s.chip().plainPages[0xB7], zqsim::kNotPlain);
  ASSERT_TRUE(s.debugger.Delete(number, error));
  EXPECT_NE(s.chip().plainPages[0xB7], zqsim::kNotPlain);
}

// Each instruction of the program on a line of its own, the handler's too.
std::unique_ptr<SourceMap> LinePerInstruction(const zqsim::Chip& chip) {
  auto map = std::make_unique<SourceMap>();
  const uint32_t file = map->File("P.ASC");
  for (uint16_t a = 0; a < 0x29;) {
    const int length = zqsim::DecodeAt(chip, a).length;
    for (int i = 0; i < length; ++i) map->Add(static_cast<uint16_t>(a + i), {file, a + 1u}, {});
    a = static_cast<uint16_t>(a + length);
  }
  return map;
}

TEST(Debugger, StepByLineIntoAndOverAnInterrupt) {
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over);
    Session s;
    s.debugger.SetSourceMap(LinePerInstruction(s.chip()));
    s.debugger.Until(0x0014);  // the SWI
    const StopInfo stop = over ? s.debugger.StepOver() : s.debugger.StepLine();
    EXPECT_EQ(stop.kind, StopKind::Step);
    // Into: the handler's first line (its jump slot has none); over: the line after the SWI.
    EXPECT_EQ(s.chip().cpu.pc, over ? 0x0015 : 0x0020);
    if (over) {
      EXPECT_EQ(s.chip().ram[0x41], 1);
      // Back over the SWI's line: its start, the handler passed by.
      s.debugger.StepBackLine(true);
      EXPECT_EQ(s.chip().cpu.pc, 0x0014);
      EXPECT_EQ(s.chip().ram[0x41], 0);
    }
  }
  // Over a call: the line after it, the routine run whole.
  Session s;
  s.debugger.SetSourceMap(LinePerInstruction(s.chip()));
  s.debugger.StepOver();
  EXPECT_EQ(s.chip().cpu.pc, 0x0003);
  s.debugger.StepOver();
  EXPECT_EQ(s.chip().cpu.pc, 0x0006);
  EXPECT_EQ(s.chip().ram[0x41], 1);
}

TEST(Debugger, ReverseContinueFindsThePreviousStopAcrossCopies) {
  Session s;
  // The 17th entry of the handler, the only one with the count at $10.
  const char* const kSeventeenth = "[$42]=0 && [$43]=$10";
  const int number = s.Break(0x0020, kSeventeenth);
  ASSERT_EQ(s.debugger.Continue().kind, StopKind::Breakpoint);
  const auto there = std::make_unique<zqsim::Chip>(s.chip());
  std::string error;
  ASSERT_TRUE(s.debugger.Delete(number, error));
  s.debugger.StepInstruction(200'000);
  s.Break(0x0020, kSeventeenth);
  const StopInfo back = s.debugger.ReverseContinue();
  ASSERT_EQ(back.kind, StopKind::Breakpoint) << back.error;
  EXPECT_EQ(back.item, 2);
  EXPECT_EQ(s.chip().instructions, there->instructions);
  EXPECT_EQ(s.chip().cycles, there->cycles);
  EXPECT_EQ(s.chip().cpu, there->cpu);
  EXPECT_EQ(s.chip().ram, there->ram);
  EXPECT_EQ(s.target.Steps(), there->instructions);
  // None before it: refused, the chip left alone.
  const StopInfo none = s.debugger.ReverseContinue();
  EXPECT_EQ(none.kind, StopKind::Refused);
  EXPECT_EQ(s.chip().instructions, there->instructions);
  EXPECT_EQ(s.chip().cpu, there->cpu);
}

TEST(Debugger, PauseFromAnotherThread) {
  Session s;
  std::thread pauser([&] {
    while (s.target.Steps() < 1'000'000) std::this_thread::yield();
    s.debugger.Pause();
  });
  const StopInfo stop = s.debugger.Continue();
  pauser.join();
  EXPECT_EQ(stop.kind, StopKind::Pause);
  EXPECT_GE(s.target.Steps(), 1'000'000u);
}

}  // namespace
}  // namespace zqdbg

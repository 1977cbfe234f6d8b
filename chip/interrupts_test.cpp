// Interrupts of an application: each source through its vector at the cycle
// the data sheet gives, the stacked bytes, priority, the I and X masks,
// nesting, RTI, SWI and the illegal opcode trap.
#include "chip/interrupts.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/cpu.h"
#include "chip/ports.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;
using testing::Placed;
using testing::RunTo;
using testing::Vector;

constexpr uint16_t kHandler = 0x8100;

// LDS #$00FF (3), LDD #value (3), STD at (5), LDAA #mask (2), STAA maskAt (4),
// CLI (2): the loop BRA * (3 cycles a turn) starts at cycle 19.
std::vector<uint8_t> EnableAndLoop(uint16_t value, uint16_t at, uint8_t mask, uint16_t maskAt) {
  return {0x8E, 0x00, 0xFF,
          0xCC, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
          0xFD, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at),
          0x86, mask,
          0xB7, static_cast<uint8_t>(maskAt >> 8), static_cast<uint8_t>(maskAt),
          0x0E,
          0x20, 0xFE};
}

TEST(Interrupts, EachSourceEntersItsHandlerTwelveCyclesAfterTheInstructionThatSawItsFlag) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t vector;
    uint64_t handlerCycle;
  };
  const Case cases[] = {
      // TCNT = 100 at cycle 100, the end of a BRA: entry at 100.
      {"OC1", EnableAndLoop(100, 0x1016, 0x80, 0x1022), 0xFFE8, 112},
      {"OC2", EnableAndLoop(100, 0x1018, 0x40, 0x1022), 0xFFE6, 112},
      {"OC3", EnableAndLoop(100, 0x101A, 0x20, 0x1022), 0xFFE4, 112},
      {"OC4", EnableAndLoop(100, 0x101C, 0x10, 0x1022), 0xFFE2, 112},
      {"OC5", EnableAndLoop(100, 0x101E, 0x08, 0x1022), 0xFFE0, 112},
      // The match at 99 falls inside the BRA of cycles 97-100, 101 inside 100-103.
      {"OC2 inside a BRA", EnableAndLoop(99, 0x1018, 0x40, 0x1022), 0xFFE6, 112},
      {"OC2 one cycle later", EnableAndLoop(101, 0x1018, 0x40, 0x1022), 0xFFE6, 115},
      // TCNT wraps at cycle 65536, the end of a BRA.
      {"timer overflow", EnableAndLoop(0, 0x0080, 0x80, 0x1024), 0xFFDE, 65548},
      // RTIF at 8192 = 2^13 cycles, inside the BRA of 8191-8194.
      {"real-time interrupt", EnableAndLoop(0, 0x0080, 0x40, 0x1024), 0xFFF0, 8206},
      // TDRE is set after reset: TIE and TE make it pending, CLI lets it in.
      {"SCI transmitter empty", EnableAndLoop(0, 0x0080, 0x88, 0x102D), 0xFFD6, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = ExpandedApplication(c.code, {Vector(c.vector, kHandler), {kHandler, {0x20, 0xFE}}});
    ASSERT_TRUE(RunTo(*chip, kHandler));
    EXPECT_EQ(chip->cycles, c.handlerCycle);
    EXPECT_EQ(chip->cpu.sp, 0x00F6);
    EXPECT_EQ(chip->cpu.ccr & kFlagI, kFlagI);
    EXPECT_EQ(chip->faults.total, 0u);
  }
}

TEST(Interrupts, EntryStacksNineBytesAndRtiPullsThemBack) {
  // The OC2 handler clears its flag and returns: LDAA #$40, STAA TFLG1, RTI.
  auto chip = ExpandedApplication(EnableAndLoop(100, 0x1018, 0x40, 0x1022),
                                  {Vector(0xFFE6, kHandler), {kHandler, {0x86, 0x40, 0xB7, 0x10, 0x23, 0x3B}}});
  ASSERT_TRUE(RunTo(*chip, kHandler));
  // CCR, B, A, X high, X low, Y high, Y low, PC high, PC low from $F7 up.
  const std::vector<uint8_t> stacked(chip->ram.begin() + 0xF7, chip->ram.end());
  EXPECT_EQ(stacked, (std::vector<uint8_t>{0xC0, 0x64, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x0F}));
  ASSERT_TRUE(RunTo(*chip, 0x800F));
  EXPECT_EQ(chip->cycles, 112u + 2 + 4 + 12);
  EXPECT_EQ(chip->cpu.sp, 0x00FF);
  EXPECT_EQ(chip->cpu.ccr, 0xC0);
  EXPECT_EQ(chip->registers[kTflg1], 0x00);
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Oc2)], 1u);
  EXPECT_EQ(chip->interrupts.depth, 0);
}

TEST(Interrupts, PendingSourcesAreServedInTheOrderOfTheVectorTable) {
  struct Handler {
    Source source;
    uint16_t vector;
    std::vector<uint8_t> clear;  // clears the source's flag or enable, then RTI
  };
  const auto flag = [](uint8_t bit, uint8_t reg) { return std::vector<uint8_t>{0x86, bit, 0xB7, 0x10, reg, 0x3B}; };
  const Handler handlers[] = {
      {Source::Sci, 0xFFD6, {0x7F, 0x10, 0x2D, 0x3B}},  // CLR SCCR2
      {Source::Overflow, 0xFFDE, flag(0x80, 0x25)},
      {Source::Oc5, 0xFFE0, flag(0x08, 0x23)},
      {Source::Oc4, 0xFFE2, flag(0x10, 0x23)},
      {Source::Oc3, 0xFFE4, flag(0x20, 0x23)},
      {Source::Oc2, 0xFFE6, flag(0x40, 0x23)},
      {Source::Oc1, 0xFFE8, flag(0x80, 0x23)},
      {Source::Ic3, 0xFFEA, flag(0x01, 0x23)},
      {Source::Ic2, 0xFFEC, flag(0x02, 0x23)},
      {Source::Ic1, 0xFFEE, flag(0x04, 0x23)},
      {Source::Rti, 0xFFF0, flag(0x40, 0x25)},
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < std::size(handlers); ++i) {
    const uint16_t at = static_cast<uint16_t>(0x8100 + 0x10 * i);
    placed.push_back(Vector(handlers[i].vector, at));
    placed.push_back({at, handlers[i].clear});
  }
  auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x0E, 0x20, 0xFE});  // LDS #$00FF, CLI, BRA *
  for (const Placed& p : placed)
    for (size_t i = 0; i < p.bytes.size(); ++i) chip->external.bytes[p.address - 0x8000 + i] = p.bytes[i];
  chip->registers[kTflg1] = chip->registers[kTmsk1] = 0xFF;
  chip->registers[kTflg2] = chip->registers[kTmsk2] = kTof | kRtif;
  chip->registers[kSccr2] = kTie | kTe;
  UpdateInterrupts(*chip);
  std::vector<Source> order;
  for (int i = 0; i < 200 && order.size() < std::size(handlers); ++i) {
    if (ServeInterrupt(*chip)) {
      order.push_back(chip->interrupts.serving[chip->interrupts.depth - 1]);
    } else {
      Step(*chip);
    }
  }
  const std::vector<Source> expected = {Source::Rti, Source::Ic1, Source::Ic2, Source::Ic3, Source::Oc1, Source::Oc2,
                                        Source::Oc3, Source::Oc4, Source::Oc5, Source::Overflow, Source::Sci};
  EXPECT_EQ(order, expected);
}

TEST(Interrupts, XirqNestsIntoAMaskedHandlerAndIAndXHoldBackTheRest) {
  // Main: CLRA, TAP (clears X and I), BRA *. OC2's handler: NOP, NOP, then
  // clears OC2F and returns. XIRQ's handler: NOP, RTI. RTI's: BRA *.
  auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x4F, 0x06, 0x20, 0xFE},
                                  {Vector(0xFFE6, 0x8100), {0x8100, {0x01, 0x01, 0x86, 0x40, 0xB7, 0x10, 0x23, 0x3B}},
                                   Vector(0xFFF4, 0x8200), {0x8200, {0x01, 0x3B}},
                                   Vector(0xFFF0, 0x8300), {0x8300, {0x20, 0xFE}}});
  chip->registers[kTflg1] = chip->registers[kTmsk1] = 0x40;
  chip->registers[kTmsk2] = kRtif;
  UpdateInterrupts(*chip);
  ASSERT_TRUE(RunTo(*chip, 0x8100));
  EXPECT_EQ(chip->cpu.ccr & (kFlagX | kFlagI), kFlagI);
  DrivePin(*chip, kPinXirq, false, chip->cycles);
  ASSERT_TRUE(RunTo(*chip, 0x8200));  // XIRQ is not masked by I
  EXPECT_EQ(chip->cpu.ccr & (kFlagX | kFlagI), kFlagX | kFlagI);
  EXPECT_EQ(chip->interrupts.depth, 2);
  DrivePin(*chip, kPinXirq, true, chip->cycles);
  chip->registers[kTflg2] = kRtif;  // now pending, but I holds it back
  UpdateInterrupts(*chip);
  ASSERT_TRUE(RunTo(*chip, 0x8101));  // back in OC2's handler after the NOP it had done
  EXPECT_EQ(chip->cpu.ccr & (kFlagX | kFlagI), kFlagI);  // RTI clears X again
  EXPECT_EQ(chip->interrupts.depth, 1);
  ASSERT_TRUE(RunTo(*chip, 0x8300));  // OC2's RTI lets the real-time interrupt in
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Xirq)], 1u);
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Oc2)], 1u);
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Rti)], 1u);
}

TEST(Interrupts, AHandlerThatClearsIIsInterruptedByTheNextSource) {
  // OC2's handler: CLI, NOP, then returns; the RTI flag comes in after CLI.
  auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x0E, 0x20, 0xFE},
                                  {Vector(0xFFE6, 0x8100), {0x8100, {0x0E, 0x01, 0x3B}},
                                   Vector(0xFFF0, 0x8200), {0x8200, {0x86, 0x40, 0xB7, 0x10, 0x25, 0x3B}}});
  chip->registers[kTflg1] = chip->registers[kTmsk1] = 0x40;
  chip->registers[kTmsk2] = kRtif;
  UpdateInterrupts(*chip);
  ASSERT_TRUE(RunTo(*chip, 0x8100));
  chip->registers[kTmsk1] = 0;  // OC2 stays flagged but off
  chip->registers[kTflg2] = kRtif;
  UpdateInterrupts(*chip);
  ASSERT_TRUE(RunTo(*chip, 0x8200));
  EXPECT_EQ(chip->interrupts.depth, 2);
  EXPECT_EQ(chip->cpu.sp, 0x00FF - 18);
  ASSERT_TRUE(RunTo(*chip, 0x8102));  // back behind the CLI
}

TEST(Interrupts, SwiAndTheIllegalOpcodeTrapStackTheirPcs) {
  struct Case {
    const char* what;
    uint8_t opcode;
    uint16_t vector;
    uint16_t stackedPc;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"SWI stacks the PC after it", 0x3F, 0xFFF6, 0x8004, 3 + 14},
      {"an illegal opcode stacks its own PC", 0x41, 0xFFF8, 0x8003, 3 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, c.opcode}, {Vector(c.vector, kHandler), {kHandler, {0x01}}});
    ASSERT_TRUE(RunTo(*chip, kHandler));
    EXPECT_EQ(chip->cycles, c.cycles);
    EXPECT_EQ(chip->ram[0xFE] << 8 | chip->ram[0xFF], c.stackedPc);
    EXPECT_EQ(chip->cpu.ccr & kFlagI, kFlagI);
    EXPECT_EQ(chip->faults.total, 0u);
  }
}

TEST(Interrupts, IrqIsALowLevelUnlessOptionMakesItAFallingEdge) {
  for (const bool edge : {false, true}) {
    SCOPED_TRACE(edge ? "edge" : "level");
    // OPTION := IRQE in the first 64 cycles, CLI, BRA *; the handler counts
    // in RAM $80 and returns at once.
    auto chip = ExpandedApplication({0x86, static_cast<uint8_t>(edge ? 0x30 : 0x10), 0xB7, 0x10, 0x39, 0x8E, 0x00, 0xFF,
                                     0x0E, 0x20, 0xFE},
                                    {Vector(0xFFF2, kHandler), {kHandler, {0x7C, 0x00, 0x80, 0x3B}}});
    ASSERT_TRUE(RunTo(*chip, 0x8009));
    DrivePin(*chip, kPinIrq, false, chip->cycles);
    RunTo(*chip, 0xFFFF, chip->cycles + 300);
    // Level: served again and again while the pin is low; edge: once.
    if (edge) {
      EXPECT_EQ(chip->ram[0x80], 1);
    } else {
      EXPECT_GT(chip->ram[0x80], 5);
    }
  }
}

}  // namespace
}  // namespace zqsim

// Interrupts of an application: each source through its vector at the cycle
// the data sheet gives, the stacked bytes, priority, the I and X masks,
// nesting, RTI, SWI and the illegal opcode trap.
#include "chip/interrupts.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/cpu.h"
#include "chip/ports.h"
#include "chip/test_support.h"
#include "chip/timer.h"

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
      {Source::Spi, 0xFFD8, {0x7F, 0x10, 0x28, 0x3B}},  // CLR SPCR
      {Source::PaInput, 0xFFDA, flag(0x10, 0x25)},
      {Source::PaOverflow, 0xFFDC, flag(0x20, 0x25)},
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
  chip->registers[kTflg2] = chip->registers[kTmsk2] = kTof | kRtif | kPaovf | kPaif;
  chip->registers[kSccr2] = kTie | kTe;
  chip->registers[kSpcr] = kSpie | kSpe;
  chip->registers[kSpsr] = kSpif;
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
                                        Source::Oc3, Source::Oc4, Source::Oc5, Source::Overflow,
                                        Source::PaOverflow, Source::PaInput, Source::Spi, Source::Sci};
  EXPECT_EQ(order, expected);
}

// Every maskable source pending at once (IRQ low too): the first one served.
Source FirstServed(uint8_t psel, bool xirqLow, uint8_t ccr) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  chip->registers[kHprio] = static_cast<uint8_t>((chip->registers[kHprio] & ~kPsel) | psel);
  chip->registers[kTflg1] = chip->registers[kTmsk1] = 0xFF;
  chip->registers[kTflg2] = chip->registers[kTmsk2] = 0xF0;
  chip->registers[kSccr2] = kTie | kTe;
  chip->registers[kSpcr] = kSpie | kSpe;
  chip->registers[kSpsr] = kSpif;
  chip->cpu.sp = 0x00FF;
  chip->cpu.ccr = ccr;
  DrivePin(*chip, kPinIrq, false, 0);
  if (xirqLow) DrivePin(*chip, kPinXirq, false, 0);
  EXPECT_TRUE(ServeInterrupt(*chip));
  return chip->interrupts.serving[chip->interrupts.depth - 1];
}

TEST(Interrupts, HprioPromotesEachCodesSourceAboveIrqAndXirqStaysOnTop) {
  const Source promoted[16] = {
      Source::Overflow, Source::PaOverflow, Source::PaInput, Source::Spi, Source::Sci, Source::Irq, Source::Irq,
      Source::Rti, Source::Ic1, Source::Ic2, Source::Ic3, Source::Oc1, Source::Oc2, Source::Oc3, Source::Oc4,
      Source::Oc5,
  };
  for (uint8_t psel = 0; psel < 16; ++psel) {
    SCOPED_TRACE(static_cast<int>(psel));
    EXPECT_EQ(FirstServed(psel, false, 0x00), promoted[psel]);
    EXPECT_EQ(FirstServed(psel, true, 0x00), Source::Xirq);  // before every maskable source
    EXPECT_EQ(FirstServed(psel, true, kFlagX), promoted[psel]);
  }
}

TEST(Interrupts, PselIsWrittenOnlyWhileIIsSet) {
  // LDAA #$E7; STAA HPRIO (I set: taken); CLI; LDAA #$E3; STAA HPRIO (kept); BRA *.
  auto chip = ExpandedApplication({0x86, 0x27, 0xB7, 0x10, 0x3C, 0x0E, 0x86, 0x23, 0xB7, 0x10, 0x3C, 0x20, 0xFE});
  ASSERT_TRUE(RunTo(*chip, 0x800B));
  EXPECT_EQ(chip->registers[kHprio] & kPsel, 7);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "HPRIO's PSEL written while I is clear: kept");
}

TEST(Interrupts, TapClearsXOnceAndNeverSetsItAgain) {
  // LDAA #$D0: TAP keeps X; CLRA; TAP clears it; LDAA #$40; TAP cannot set it.
  auto chip = ExpandedApplication({0x86, 0xD0, 0x06, 0x4F, 0x06, 0x86, 0x40, 0x06, 0x20, 0xFE});
  DrivePin(*chip, kPinXirq, false, 0);  // XIRQ low from the start: masked until X is cleared
  ASSERT_TRUE(RunTo(*chip, 0x8003));
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Xirq)], 0u);
  EXPECT_EQ(chip->cpu.ccr & kFlagX, kFlagX);
  DrivePin(*chip, kPinXirq, true, chip->cycles);
  ASSERT_TRUE(RunTo(*chip, 0x8008));
  EXPECT_EQ(chip->cpu.ccr & kFlagX, 0);
}

// LDS #$FF; LDAA #option; STAA OPTION (cycle 9); LDAA #ccr; TAP; STOP (the
// clocks stop at cycle 15); BRA *. Handlers for XIRQ, IRQ and the clock
// monitor at $8100, $8200, $8300.
std::unique_ptr<Chip> Stopping(uint8_t option, uint8_t ccr) {
  auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x86, option, 0xB7, 0x10, 0x39, 0x86, ccr, 0x06, 0xCF, 0x20, 0xFE},
                                  {Vector(0xFFF4, 0x8100), {0x8100, {0x20, 0xFE}}, Vector(0xFFF2, 0x8200),
                                   {0x8200, {0x20, 0xFE}}, Vector(0xFFFC, 0x8300), {0x8300, {0x20, 0xFE}}});
  chip->stimulusLeft = true;  // as when a pins file has more to come
  return chip;
}

TEST(Interrupts, StopIsWokenByXirqOrIrqAfterTheDelayThatDlyChooses) {
  struct Case {
    const char* what;
    uint8_t ccr;
    int pin;
    uint16_t next;        // the first instruction after the wake
    uint64_t afterDelay;  // cycles from the wake's end of delay to it
  };
  const Case cases[] = {
      {"XIRQ with X set goes on after the STOP", 0x50, kPinXirq, 0x800C, 0},
      {"XIRQ with X clear is taken", 0x10, kPinXirq, 0x8100, 12},
      {"IRQ with I clear is taken", 0x40, kPinIrq, 0x8200, 12},
  };
  for (const Case& c : cases) {
    for (const bool dly : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dly ? ", DLY" : ""));
      auto chip = Stopping(dly ? kDly : 0, c.ccr);
      EXPECT_FALSE(RunTo(*chip, c.next, 1000));
      EXPECT_TRUE(chip->interrupts.stopped);
      EXPECT_EQ(chip->interrupts.stoppedAt, 15u);
      EXPECT_EQ(chip->cycles, 1000u);
      DrivePin(*chip, c.pin, false, 1000);
      ASSERT_TRUE(RunTo(*chip, c.next, 10'000));
      const uint64_t delay = dly ? 4064 : 4;
      EXPECT_EQ(chip->cycles, 1000 + delay + c.afterDelay);
      // The timer stood from 15 to 1000.
      EXPECT_EQ(Tcnt(*chip, chip->cycles), 15 + delay + c.afterDelay);
      EXPECT_EQ(chip->faults.total, 0u);
    }
  }
}

TEST(Interrupts, ResetHoldsTheChipWhileLowAndEndsAStopWhenItRises) {
  for (const bool dly : {true, false}) {
    SCOPED_TRACE(dly ? "DLY" : "no DLY");
    auto chip = Stopping(dly ? kDly : 0, 0x50);  // XIRQ and IRQ masked: only RESET wakes it
    EXPECT_FALSE(RunTo(*chip, 0x8000, 1000));
    DrivePin(*chip, kPinReset, false, 1000);
    EXPECT_FALSE(RunTo(*chip, 0x8000, 1100));  // held: nothing runs
    EXPECT_EQ(chip->cycles, 1100u);
    EXPECT_EQ(chip->cpu.pc, 0x800C);
    DrivePin(*chip, kPinReset, true, 1100);
    // Through the reset vector, the oscillator's start-up first; the timer counts from the rise.
    const uint64_t delay = dly ? 4064 : 4;
    EXPECT_EQ(chip->cpu.pc, 0x8000);
    EXPECT_EQ(chip->cycles, 1100 + delay);
    EXPECT_EQ(Tcnt(*chip, chip->cycles), delay);
    EXPECT_EQ(chip->cpu.ccr, kFlagS | kFlagX | kFlagI);
    EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Reset)], 1u);
    EXPECT_FALSE(chip->interrupts.stopped);
  }
  // Held for good once the pins have no more to say: a clean halt.
  auto held = Stopping(kDly, 0xD0);
  DrivePin(*held, kPinReset, false, 0);
  held->stimulusLeft = false;
  EXPECT_FALSE(RunTo(*held, 0x8100, 100'000));
  EXPECT_EQ(held->halt, Halt::Stop);
  EXPECT_EQ(held->instructions, 0u);
}

TEST(Interrupts, StopWithIrqMaskedHaltsWhenThePinsAreDoneAndWithCmeResets) {
  auto masked = Stopping(kDly, 0x50);
  DrivePin(*masked, kPinIrq, false, 0);
  masked->stimulusLeft = false;
  EXPECT_FALSE(RunTo(*masked, 0x8200, 100'000));
  EXPECT_EQ(masked->halt, Halt::Stop);

  auto monitored = Stopping(kCme, 0x00);
  ASSERT_TRUE(RunTo(*monitored, 0x8300));
  EXPECT_EQ(monitored->cycles, 15u);
  EXPECT_EQ(monitored->interrupts.taken[static_cast<size_t>(Source::ClockMonitor)], 1u);
  EXPECT_EQ(monitored->cpu.ccr, kFlagS | kFlagX | kFlagI);

  // With S set STOP is a two-cycle no-operation.
  auto disabled = Stopping(kDly, 0xD0);
  ASSERT_TRUE(RunTo(*disabled, 0x800C));
  EXPECT_EQ(disabled->cycles, 15u);
  EXPECT_FALSE(disabled->interrupts.stopped);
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

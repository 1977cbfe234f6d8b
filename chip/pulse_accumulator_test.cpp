// The pulse accumulator: PAI's falling or rising edges counted with PAIF,
// PACNT's wrap with PAOVF, gated time in E/64 counts with PAIF at the
// trailing edge, the gated wrap at its own cycle, and nothing with PAEN clear.
#include "chip/pulse_accumulator.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/test_support.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;

constexpr int kPai = 7;  // PA7

uint8_t Read(Chip& chip, uint8_t offset) { return ReadByte(chip, static_cast<uint16_t>(kRegisterBase + offset)); }
void Write(Chip& chip, uint8_t offset, uint8_t value) {
  WriteByte(chip, static_cast<uint16_t>(kRegisterBase + offset), value);
}

void DriveAt(Chip& chip, uint64_t cycle, bool level) {
  chip.cycles = cycle;
  if (chip.cycles >= chip.timerEvent) AdvanceTimer(chip);
  DrivePin(chip, kPai, level, cycle);
}

TEST(PulseAccumulator, EventModeCountsTheChosenEdgeWithPaif) {
  struct Case {
    const char* what;
    uint8_t pactl;
    uint8_t afterFirstEdge;  // PACNT after PAI rises at cycle 100
    uint8_t atEnd;           // after high, low, high, low
  };
  const Case cases[] = {
      {"falling edges", kPaen, 0, 2},
      {"rising edges", kPaen | kPedge, 1, 2},
      {"PAEN clear", kPedge, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = ExpandedApplication({0x20, 0xFE});
    Write(*chip, kPactl, c.pactl);
    DriveAt(*chip, 100, true);
    EXPECT_EQ(Read(*chip, kPacnt), c.afterFirstEdge);
    EXPECT_EQ(chip->registers[kTflg2] & kPaif, c.afterFirstEdge ? kPaif : 0);
    DriveAt(*chip, 200, false);
    DriveAt(*chip, 300, true);
    DriveAt(*chip, 400, false);
    EXPECT_EQ(Read(*chip, kPacnt), c.atEnd);
    EXPECT_EQ(chip->registers[kTflg2] & (kPaif | kPaovf), c.atEnd ? kPaif : 0);
  }
}

TEST(PulseAccumulator, WrappingFromFfSetsPaovf) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  Write(*chip, kPactl, kPaen | kPedge);
  Write(*chip, kPacnt, 0xFE);
  DriveAt(*chip, 100, true);
  EXPECT_EQ(chip->registers[kTflg2] & kPaovf, 0);
  DriveAt(*chip, 200, false);
  DriveAt(*chip, 300, true);
  EXPECT_EQ(Read(*chip, kPacnt), 0x00);
  EXPECT_EQ(chip->registers[kTflg2] & kPaovf, kPaovf);
  Write(*chip, kTflg2, kPaovf | kPaif);  // cleared by writing 1
  EXPECT_EQ(chip->registers[kTflg2], 0);
}

TEST(PulseAccumulator, GatedModeCountsEOver64WhileTheGateIsOpen) {
  // E/64 runs from reset (cycle 0): its edges fall on multiples of 64.
  auto high = ExpandedApplication({0x20, 0xFE});
  Write(*high, kPactl, kPaen | kPamod);  // the gate is open while PAI is high
  DriveAt(*high, 100, true);
  high->cycles = 500;
  EXPECT_EQ(Read(*high, kPacnt), 7 - 1);  // the edges at 128 ... 448
  EXPECT_EQ(high->registers[kTflg2] & kPaif, 0);
  DriveAt(*high, 1000, false);           // the trailing edge: PAIF
  EXPECT_EQ(Read(*high, kPacnt), 15 - 1);
  EXPECT_EQ(high->registers[kTflg2] & kPaif, kPaif);
  high->cycles = 5000;
  EXPECT_EQ(Read(*high, kPacnt), 14);    // the gate is shut

  auto low = ExpandedApplication({0x20, 0xFE});
  Write(*low, kPactl, kPaen | kPamod | kPedge);  // open while PAI is low, as it is
  Write(*low, kPacnt, 0xF0);
  EXPECT_EQ(low->pa.nextOverflow, 16u * 64);  // 16 counts to $00
  DriveAt(*low, 16 * 64 - 1, false);
  EXPECT_EQ(low->registers[kTflg2] & kPaovf, 0);
  DriveAt(*low, 16 * 64, false);
  EXPECT_EQ(low->registers[kTflg2] & kPaovf, kPaovf);
  EXPECT_EQ(Read(*low, kPacnt), 0x00);
  DriveAt(*low, 16 * 64 + 640, true);  // the rising edge ends this gate
  EXPECT_EQ(Read(*low, kPacnt), 10);
  EXPECT_EQ(low->registers[kTflg2] & kPaif, kPaif);
}

TEST(PulseAccumulator, PaiAndPaovfWithTheirEnablesInterrupt) {
  struct Case {
    uint8_t tmsk2;
    uint16_t vector;
    Source source;
  };
  const Case cases[] = {{kPaif, 0xFFDA, Source::PaInput}, {kPaovf, 0xFFDC, Source::PaOverflow}};
  for (const Case& c : cases) {
    // LDS #$FF; CLI; BRA *.
    auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x0E, 0x20, 0xFE},
                                    {testing::Vector(c.vector, 0x8100), {0x8100, {0x20, 0xFE}}});
    Write(*chip, kTmsk2, c.tmsk2);
    Write(*chip, kPactl, kPaen | kPedge);
    Write(*chip, kPacnt, 0xFF);
    DriveAt(*chip, 100, true);
    ASSERT_TRUE(testing::RunTo(*chip, 0x8100, 200));
    EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(c.source)], 1u);
  }
}

}  // namespace
}  // namespace zqsim

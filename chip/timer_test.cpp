// The timer: TCNT behind its prescaler, the write-once window, output
// compares with their pin actions at the cycle of the match, OC1M/OC1D,
// forced compares, input captures, the real-time interrupt's periods and the
// flags cleared by writing 1.
#include "chip/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;
using testing::RunTo;

const std::vector<uint8_t> kLoop = {0x20, 0xFE};

std::vector<uint8_t> Then(std::vector<uint8_t> code, const std::vector<uint8_t>& more) {
  code.insert(code.end(), more.begin(), more.end());
  return code;
}

TEST(Timer, ThePrescaleIsSetOnceInTheFirst64Cycles) {
  // LDAA #pr, STAA TMSK2 ends at cycle 6 (TCNT 6 then); BRA *.
  struct Case {
    uint8_t pr;
    uint16_t tcntAt1606;
    uint64_t overflow;  // the cycle TOF is set
  };
  const Case cases[] = {{0, 1606, 65536}, {1, 6 + 400, 6 + 65530 * 4}, {2, 6 + 200, 6 + 65530 * 8},
                        {3, 6 + 100, 6 + 65530 * 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pr));
    auto chip = ExpandedApplication({0x86, c.pr, 0xB7, 0x10, 0x24, 0x20, 0xFE});
    RunTo(*chip, 0xFFFF, 1606);
    EXPECT_EQ(Tcnt(*chip, 1606), c.tcntAt1606);
    RunTo(*chip, 0xFFFF, c.overflow - 3);
    EXPECT_EQ(chip->registers[kTflg2] & kTof, 0);
    RunTo(*chip, 0xFFFF, c.overflow + 3);
    EXPECT_EQ(chip->registers[kTflg2] & kTof, kTof);
    EXPECT_EQ(chip->faults.total, 0u);
  }
}

TEST(Timer, APrescaleWrittenTwiceOrLateIsKeptAndReported) {
  const std::vector<uint8_t> twice = {0x86, 0x01, 0xB7, 0x10, 0x24, 0x86, 0x03, 0xB7, 0x10, 0x24, 0x20, 0xFE};
  std::vector<uint8_t> late(40, 0x01);  // 40 NOPs: 80 cycles
  late = Then(late, {0x86, 0x03, 0xB7, 0x10, 0x24, 0x20, 0xFE});
  for (const bool isTwice : {true, false}) {
    auto chip = ExpandedApplication(isTwice ? twice : late);
    RunTo(*chip, 0xFFFF, 200);
    ASSERT_EQ(chip->faults.size, 1u);
    EXPECT_EQ(chip->faults.entries[0].text, "TMSK2's prescale (PR1, PR0) written after the first 64 cycles after reset: kept");
    EXPECT_EQ(chip->registers[kTmsk2] & 3, isTwice ? 1 : 0);
  }
}

TEST(Timer, OutputComparesDrivePortAOnTheCycleOfTheMatch) {
  // LDAA #start, STAA PORTA, LDAA #tctl1, STAA TCTL1, LDD #200, STD TOCx, BRA *.
  struct Case {
    const char* what;
    uint8_t start, tctl1;
    uint8_t toc;  // offset of the compare register
    uint8_t flag;
    uint8_t after;  // PORTA after the match
  };
  const Case cases[] = {
      {"OC2 toggles PA6", 0x00, 0x40, 0x18, 0x40, 0x40},
      {"OC3 sets PA5", 0x00, 0x30, 0x1A, 0x20, 0x20},
      {"OC4 clears PA4", 0x78, 0x08, 0x1C, 0x10, 0x68},
      {"OC5 without a pin action", 0x08, 0x00, 0x1E, 0x08, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = ExpandedApplication({0x86, c.start, 0xB7, 0x10, 0x00, 0x86, c.tctl1, 0xB7, 0x10, 0x20, 0xCC, 0x00, 0xC8,
                                     0xFD, 0x10, c.toc, 0x20, 0xFE});
    chip->pinLog.enabled = true;
    RunTo(*chip, 0xFFFF, 190);
    EXPECT_EQ(chip->registers[kTflg1], 0);
    RunTo(*chip, 0xFFFF, 260);
    EXPECT_EQ(chip->registers[kTflg1], c.flag);
    EXPECT_EQ(PortLevels(*chip, 0), c.after);
    const PinLog& log = chip->pinLog;
    if (c.after != c.start) {
      ASSERT_GE(log.size, 1u);
      EXPECT_EQ(log.entries[log.size - 1].cycle, 200u);
      EXPECT_EQ(log.entries[log.size - 1].value, c.after);
    }
  }
}

TEST(Timer, CompareOneDrivesTheBitsOfOc1mAndWinsAPinItShares) {
  // PACTL := DDRA7, OC1M := PA7 and PA6, OC1D := PA7 high, PA6 low; OC2 sets
  // PA6; both compares at 200.
  auto chip = ExpandedApplication({0x86, 0x80, 0xB7, 0x10, 0x26, 0x86, 0xC0, 0xB7, 0x10, 0x0C, 0x86, 0x80, 0xB7, 0x10,
                                   0x0D, 0x86, 0xC0, 0xB7, 0x10, 0x20, 0xCC, 0x00, 0xC8, 0xFD, 0x10, 0x16, 0xFD, 0x10,
                                   0x18, 0x20, 0xFE});
  RunTo(*chip, 0xFFFF, 260);
  EXPECT_EQ(PortLevels(*chip, 0), 0x80);
  EXPECT_EQ(chip->registers[kTflg1], 0xC0);
}

TEST(Timer, AForcedCompareActsAtOnceWithoutItsFlag) {
  // TCTL1 := OC2 toggles, OC3 sets; CFORC := FOC2, FOC3.
  auto chip = ExpandedApplication({0x86, 0x70, 0xB7, 0x10, 0x20, 0x86, 0x60, 0xB7, 0x10, 0x0B, 0x20, 0xFE});
  RunTo(*chip, 0x800A);
  EXPECT_EQ(PortLevels(*chip, 0), 0x60);
  EXPECT_EQ(chip->registers[kTflg1], 0);
  EXPECT_EQ(ReadByte(*chip, 0x100B), 0);
}

TEST(Timer, InputCapturesLatchTcntOnTheEdgesTctl2Selects) {
  // TCTL2 := IC1 rising, IC2 falling, IC3 either; BRA *.
  auto chip = ExpandedApplication({0x86, 0x1B, 0xB7, 0x10, 0x21, 0x20, 0xFE});
  RunTo(*chip, 0x8005);
  struct Edge {
    uint64_t cycle;
    int pin;
    bool level;
    uint8_t flags;      // TFLG1 after the edge
    uint16_t tic1, tic2, tic3;
  };
  const Edge edges[] = {
      {300, 2, true, 0x04, 300, 0xFFFF, 0xFFFF},   // PA2 rises: IC1
      {400, 1, true, 0x04, 300, 0xFFFF, 0xFFFF},   // PA1 rises: IC2 waits for a fall
      {500, 1, false, 0x06, 300, 500, 0xFFFF},     // PA1 falls: IC2
      {600, 0, true, 0x07, 300, 500, 600},         // PA0 either way: IC3
      {700, 0, false, 0x07, 300, 500, 700},
      {800, 2, false, 0x07, 300, 500, 700},        // PA2 falls: IC1 keeps its value
  };
  chip->registers[0x10] = chip->registers[0x11] = chip->registers[0x12] = chip->registers[0x13] = 0xFF;
  chip->registers[0x14] = chip->registers[0x15] = 0xFF;
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.cycle);
    RunTo(*chip, 0xFFFF, e.cycle);
    DrivePin(*chip, e.pin, e.level, e.cycle);
    EXPECT_EQ(chip->registers[kTflg1], e.flags);
    const auto tic = [&](int n) { return chip->registers[0x10 + 2 * n] << 8 | chip->registers[0x11 + 2 * n]; };
    EXPECT_EQ(tic(0), e.tic1);
    EXPECT_EQ(tic(1), e.tic2);
    EXPECT_EQ(tic(2), e.tic3);
  }
}

TEST(Timer, TheRealTimeInterruptFlagComesEveryPeriodOfPactl) {
  for (uint8_t rtr = 0; rtr < 4; ++rtr) {
    SCOPED_TRACE(static_cast<int>(rtr));
    // PACTL := RTR; then BRA *; a second flag one period after the first.
    auto chip = ExpandedApplication({0x86, rtr, 0xB7, 0x10, 0x26, 0x20, 0xFE});
    const uint64_t period = uint64_t{8192} << rtr;
    RunTo(*chip, 0xFFFF, period - 3);
    EXPECT_EQ(chip->registers[kTflg2] & kRtif, 0);
    RunTo(*chip, 0xFFFF, period + 3);
    EXPECT_EQ(chip->registers[kTflg2] & kRtif, kRtif);
    WriteByte(*chip, 0x1025, kRtif);  // cleared by writing 1
    EXPECT_EQ(chip->registers[kTflg2] & kRtif, 0);
    RunTo(*chip, 0xFFFF, 2 * period - 3);
    EXPECT_EQ(chip->registers[kTflg2] & kRtif, 0);
    RunTo(*chip, 0xFFFF, 2 * period + 3);
    EXPECT_EQ(chip->registers[kTflg2] & kRtif, kRtif);
  }
}

TEST(Timer, FlagsAreClearedByWritingOnesAndTcntAndCapturesAreReadOnly) {
  auto chip = ExpandedApplication(kLoop);
  chip->registers[kTflg1] = 0xFF;
  WriteByte(*chip, 0x1023, 0x41);
  EXPECT_EQ(chip->registers[kTflg1], 0xBE);
  chip->cycles = 1234;
  WriteByte(*chip, 0x100E, 0);
  WriteByte(*chip, 0x1010, 0);
  EXPECT_EQ(ReadByte(*chip, 0x100E) << 8 | ReadByte(*chip, 0x100F), 1234);
  EXPECT_EQ(chip->registers[0x10], 0);
}

}  // namespace
}  // namespace zqsim

// The COP watchdog: its periods, the $55/$AA sequence, the reset through its
// vector, and OPTION's write-once window.
#include "chip/watchdog.h"

#include <gtest/gtest.h>

#include "chip/test_support.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;
using testing::RunTo;
using testing::Vector;

constexpr uint8_t kCopOn = 0x09;  // CONFIG with NOCOP clear

TEST(Watchdog, APeriodWithoutServiceResetsTheChipThroughItsVector) {
  struct Case {
    uint8_t option;
    uint64_t reset;
  };
  const Case cases[] = {{0x10, 32768}, {0x11, 131072}, {0x12, 524288}, {0x13, 2097152}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.option));
    // LDAA #option, STAA OPTION, LDAA #$4A, STAA $80, BRA *; the COP vector to $8100.
    auto chip = ExpandedApplication({0x86, c.option, 0xB7, 0x10, 0x39, 0x86, 0x4A, 0x97, 0x80, 0x20, 0xFE},
                                    {Vector(0xFFFA, 0x8100), {0x8100, {0x20, 0xFE}}}, kCopOn);
    ASSERT_TRUE(RunTo(*chip, 0x8100, 3'000'000));
    EXPECT_EQ(chip->cycles, c.reset);
    EXPECT_EQ(chip->cop.resets, 1u);
    EXPECT_EQ(chip->cpu.ccr, kFlagS | kFlagX | kFlagI);
    EXPECT_EQ(chip->registers[kOption], 0x10);  // registers as after reset
    EXPECT_EQ(chip->ram[0x80], 0x4A);           // RAM kept
  }
}

TEST(Watchdog, FiftyFiveThenAaRestartsThePeriod) {
  // LDAA #first, STAA COPRST, LDAA #$AA, STAA COPRST, a 12 000-cycle delay, again.
  for (const uint8_t first : {uint8_t{0x55}, uint8_t{0x00}}) {
    SCOPED_TRACE(static_cast<int>(first));
    auto chip = ExpandedApplication({0x86, first, 0xB7, 0x10, 0x3A, 0x86, 0xAA, 0xB7, 0x10, 0x3A, 0xCE, 0x07, 0xD0, 0x09,
                                     0x26, 0xFD, 0x20, 0xEE},
                                    {Vector(0xFFFA, 0x8100), {0x8100, {0x20, 0xFE}}}, kCopOn);
    RunTo(*chip, 0x8100, 200'000);
    EXPECT_EQ(chip->cop.resets, first == 0x55 ? 0u : 1u);
  }
}

TEST(Watchdog, OptionsRateIsKeptWhenWrittenAfterTheWindow) {
  // 80 cycles of NOPs, then OPTION := CR 3.
  const std::vector<uint8_t> tail = {0x86, 0x13, 0xB7, 0x10, 0x39, 0x20, 0xFE};
  std::vector<uint8_t> code(40 + tail.size(), 0x01);
  std::copy(tail.begin(), tail.end(), code.begin() + 40);
  auto chip = ExpandedApplication(code, {Vector(0xFFFA, 0x8100), {0x8100, {0x20, 0xFE}}}, kCopOn);
  ASSERT_TRUE(RunTo(*chip, 0x8100));
  EXPECT_EQ(chip->cycles, 32768u);
  ASSERT_GE(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text,
            "OPTION's IRQE, CR1 or CR0 written after the first 64 cycles after reset: kept");
}

}  // namespace
}  // namespace zqsim

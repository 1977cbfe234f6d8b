// WAI in a whole run: each kind of interrupt ends the wait, and a wait that
// nothing can end stops the run cleanly (the pins file and the input drive
// the chip through the run loop).
#include <gtest/gtest.h>

#include <vector>

#include "simulator/test_support.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;
using testing::Vector;

constexpr uint16_t kHandler = 0x8100;

using testing::RunApplication;

TEST(Wai, EachKindOfInterruptEndsTheWaitThreeCyclesLaterWithoutStackingAgain) {
  // LDS #$00FF, the set-up, CLI, WAI; the handler reads TCNT (LDD, 5
  // cycles) into RAM $80 and stays there. So RAM $80 holds the cycle of the
  // wake-up + 3 + 5.
  struct Case {
    const char* what;
    std::vector<uint8_t> setUp;
    uint16_t vector;
    const char* pins;
    const char* input;
    uint8_t config;
    uint16_t tcnt;
  };
  const Case cases[] = {
      {"output compare 2 at 100", {0xCC, 0x00, 0x64, 0xFD, 0x10, 0x18, 0x86, 0x40, 0xB7, 0x10, 0x22}, 0xFFE6, "", "",
       0x0D, 108},
      {"real-time interrupt at 8192", {0x86, 0x40, 0xB7, 0x10, 0x24}, 0xFFF0, "", "", 0x0D, 8200},
      {"timer overflow at 65536", {0x86, 0x80, 0xB7, 0x10, 0x24}, 0xFFDE, "", "", 0x0D, 8},
      {"IRQ pin low at 1000", {}, 0xFFF2, "1000cycles IRQ 0", "", 0x0D, 1008},
      {"XIRQ pin low at 1000 (CLRA, TAP clear X)", {0x4F, 0x06}, 0xFFF4, "500us XIRQ 0", "", 0x0D, 1008},
      {"rising edge on PA2 at 1000 (IC1)", {0x86, 0x10, 0xB7, 0x10, 0x21, 0x86, 0x04, 0xB7, 0x10, 0x22}, 0xFFEE,
       "1000cycles PA2 1", "", 0x0D, 1008},
      // RE and RIE set at cycle 9; at BAUD $00 (125000 baud) a character takes 160 cycles.
      {"a character received", {0x86, 0x2C, 0xB7, 0x10, 0x2D}, 0xFFD6, "", "A", 0x0D, 169 + 8},
      // The same character with ILIE: IDLE a character time after it ended.
      {"the line idle after a character", {0x86, 0x14, 0xB7, 0x10, 0x2D}, 0xFFD6, "", "A", 0x0D, 329 + 8},
      // TE at 9, SCDR written at 15 (TC clear), TCIE at 21: TC again at 15 + 160.
      {"the transmitter done", {0x86, 0x08, 0xB7, 0x10, 0x2D, 0x86, 0x41, 0xB7, 0x10, 0x2F, 0x86, 0x48, 0xB7, 0x10, 0x2D},
       0xFFD6, "", "", 0x0D, 175 + 8},
      // NOCOP clear: the COP resets the chip at 2^15 cycles; TCNT starts again.
      {"COP reset", {}, 0xFFFA, "", "", 0x09, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> code = {0x8E, 0x00, 0xFF};
    code.insert(code.end(), c.setUp.begin(), c.setUp.end());
    code.insert(code.end(), {0x0E, 0x3E, 0x20, 0xFE});
    auto chip = ExpandedApplication(code, {Vector(c.vector, kHandler), {kHandler, {0xFC, 0x10, 0x0E, 0xDD, 0x80, 0x20, 0xFE}}},
                                    c.config);
    const auto run = RunApplication(*chip, 70'000, c.pins, c.input);
    const Chip& after = run->sim->chip;
    EXPECT_EQ(after.ram[0x80] << 8 | after.ram[0x81], c.tcnt);
    if (c.vector != 0xFFFA) {
      EXPECT_EQ(after.cpu.sp, 0x00F6);
    }
    EXPECT_EQ(after.faults.total, 0u);
  }
}

TEST(Wai, NothingToWakeTheChipEndsTheRunCleanly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    const char* pins;
    uint64_t haltCycle;
  };
  const Case cases[] = {
      {"I set", {0x8E, 0x00, 0xFF, 0x3E}, "", 3 + 14},
      // Only IRQ could wake it: it waits for the pins file's last change, then ends.
      {"the pins file is over", {0x8E, 0x00, 0xFF, 0x0E, 0x3E}, "2000cycles PA0 1", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = RunApplication(*ExpandedApplication(c.code), 1'000'000, c.pins);
    EXPECT_EQ(run->end, RunEnd::Halted);
    EXPECT_EQ(run->sim->chip.halt, Halt::Wai);
    EXPECT_EQ(run->sim->chip.cycles, c.haltCycle);
    EXPECT_EQ(run->sim->chip.faults.total, 0u);
  }
}

}  // namespace
}  // namespace zqsim

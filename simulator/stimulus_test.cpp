// Durations and the pins file: what they accept and the errors they name.
#include "simulator/stimulus.h"

#include <gtest/gtest.h>

#include "chip/ports.h"
#include "simulator/test_support.h"

namespace zqsim {
namespace {

TEST(Stimulus, Durations) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"500ms", true, 1'000'000}, {"2s", true, 4'000'000}, {"1000000cycles", true, 1'000'000},
      {"100us", true, 200},       {"1500ns", true, 3},     {"499ns", true, 0},
      {"0cycles", true, 0},       {"5", false, 0},         {"ms", false, 0},
      {"5 ms", false, 0},         {"-5ms", false, 0},      {"5min", false, 0},
      {"9999999999s", true, 19'999'999'998'000'000}, {"99999999999999999s", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t cycles = 0;
    EXPECT_EQ(ParseDuration(c.text, cycles), c.ok);
    if (c.ok) {
      EXPECT_EQ(cycles, c.cycles);
    }
  }
}

TEST(Stimulus, PinsFiles) {
  std::vector<PinEvent> events;
  std::string error;
  ASSERT_TRUE(ParsePins("# start\r\n2ms PA2 1\n\n  2ms\tpa2 0  # same time\n1500000cycles IRQ 0", events, error));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].cycle, 4000u);
  EXPECT_EQ(events[0].pin, 2);
  EXPECT_TRUE(events[0].level);
  EXPECT_FALSE(events[1].level);
  EXPECT_EQ(events[2].pin, kPinIrq);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"2ms PA2", "line 1: expected TIME PIN LEVEL, such as 2ms PA2 1"},
      {"1ms PA0 1\n2ms PA2 1 0", "line 2: expected TIME PIN LEVEL, such as 2ms PA2 1"},
      {"2mss PA2 1", "line 1: bad time 2mss (500ms, 2s, 100us, 750ns or 1000000cycles)"},
      {"2ms PF0 1", "line 1: unknown pin PF0 (PA0 to PE7, IRQ, XIRQ, RESET)"},
      {"2ms PA2 high", "line 1: the level must be 0 or 1, not high"},
      {"2ms PA2 1\n1ms PA2 0", "line 2: the time goes back before the line above"},
      {"2ms PA2 1V", "line 1: a level in volts is for PE0 to PE7 only"},
      {"2ms PE0 1.2.5V", "line 1: bad level 1.2.5V (1.25V, 250mV, at most 100 V)"},
      {"2ms PE0 101V", "line 1: bad level 101V (1.25V, 250mV, at most 100 V)"},
      {"2ms PE0 0V-5V", "line 1: bad level 0V-5V (1.25V, 250mV, at most 100 V)"},
      {"2ms-3ms PE0 5V", "line 1: a ramp is TIME-TIME PIN LEVEL-LEVEL, such as 10ms-20ms PE0 0V-5V"},
      {"3ms-2ms PE0 0V-5V", "line 1: the ramp ends before it starts"},
      {"2ms-3xs PE0 0V-5V", "line 1: bad time 3xs (500ms, 2s, 100us, 750ns or 1000000cycles)"},
      {"5ms PE0 1V\n2ms-4ms PE1 0V-1V", "line 2: the time goes back before the line above"},
      {"5ms SPI $1A5", "line 1: an SPI byte is $00 to $FF (or 0x.., or decimal), not $1A5"},
      {"5ms spi 256", "line 1: an SPI byte is $00 to $FF (or 0x.., or decimal), not 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    events.clear();
    EXPECT_FALSE(ParsePins(c.text, events, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Stimulus, AnalogLevelsAndRamps) {
  std::vector<PinEvent> events;
  std::string error;
  ASSERT_TRUE(ParsePins("2ms PE3 1.25V\n10ms-20ms pe0 0V-5V\n20ms PE7 -250mV\n21ms-21ms PE1 -1V--0.5v\n22ms PE2 1", events,
                        error))
      << error;
  ASSERT_EQ(events.size(), 5u);
  EXPECT_TRUE(events[0].analog);
  EXPECT_EQ(events[0].pin, 32 + 3);
  EXPECT_EQ(events[0].input, (AnalogInput{4000, 4000, 1'250'000, 1'250'000}));
  EXPECT_EQ(events[1].cycle, 20'000u);
  EXPECT_EQ(events[1].input, (AnalogInput{20'000, 40'000, 0, 5'000'000}));
  EXPECT_EQ(events[2].input.toMicrovolts, -250'000);
  EXPECT_EQ(events[3].input, (AnalogInput{42'000, 42'000, -1'000'000, -500'000}));
  EXPECT_FALSE(events[4].analog);  // a digital level on port E: 0 V or 5 V
}

// An outside master's bytes for the chip as a slave: taken while /SS is
// low, SPDR answered on MISO; with /SS high the byte is lost, with a fault.
TEST(Stimulus, AnOutsideSpiMastersBytes) {
  // LDAA #$40; STAA SPCR (slave); LDAA #$04; STAA DDRD (MISO out); LDAA #$3C;
  // STAA SPDR; LDY #$1000; WAIT: BRCLR SPSR,Y,#$80,WAIT; LDAA SPDR; STAA $80; BRA *.
  auto chip = testing::ExpandedApplication({0x86, 0x40, 0xB7, 0x10, 0x28, 0x86, 0x04, 0xB7, 0x10, 0x09, 0x86, 0x3C,
                                            0xB7, 0x10, 0x2A, 0x18, 0xCE, 0x10, 0x00, 0x18, 0x1F, 0x29, 0x80, 0xFB,
                                            0xB6, 0x10, 0x2A, 0x97, 0x80, 0x20, 0xFE});
  const auto run = testing::RunApplication(*chip, 10'000, "1ms PD5 0\n2ms SPI $A5\n3ms PD5 1\n4ms SPI 0x11\n");
  const Chip& after = run->sim->chip;
  EXPECT_EQ(after.ram[0x80], 0xA5);
  EXPECT_EQ(after.spi.slaveOut, 0xA5);  // the shift register holds what came in
  ASSERT_EQ(after.faults.size, 1u);
  EXPECT_EQ(after.faults.entries[0].text,
            "SPI byte $11 from the pins file while the chip is no selected slave (SPE set, MSTR clear, /SS low): lost");
}

// The input file stands for a far end that sends at the rate BAUD sets: a
// program that sets BAUD just after the receiver is on (or one in the internal
// EEPROM, whose receiver the bootstrap ROM left on at 1200 baud) reads its
// first character whole, one character time at the new rate after the start.
TEST(Stimulus, TheInputFollowsBaudSetJustAfterTheReceiverIsOn) {
  // LDX #$1000, the set-up, LDY #$0080; then for each character: wait for
  // RDRF, store it and TCNT (a 15-cycle poll) at Y, Y += 3.
  const std::vector<uint8_t> kStoreArrivals = {0x18, 0xCE, 0x00, 0x80, 0x1F, 0x2E, 0x20, 0xFC, 0xA6, 0x2F, 0x18,
                                               0xA7, 0x00, 0xEC, 0x0E, 0x18, 0xED, 0x01, 0x18, 0x08, 0x18, 0x08,
                                               0x18, 0x08, 0x20, 0xEA};
  const std::vector<uint8_t> kBaud9600 = {0x86, 0x30, 0xA7, 0x2B}, kReceiverOn = {0x86, 0x0C, 0xA7, 0x2D};
  struct Case {
    const char* what;
    StartMode mode;
    std::vector<std::vector<uint8_t>> setUp;
    uint64_t started;  // the cycle the first character starts
  };
  const Case cases[] = {
      {"BAUD, then the receiver on", StartMode::External, {kBaud9600, kReceiverOn}, 15},
      {"the receiver on, then BAUD", StartMode::External, {kReceiverOn, kBaud9600}, 9},
      {"the bootstrap ROM's receiver, then BAUD", StartMode::Internal, {kBaud9600}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> code = {0xCE, 0x10, 0x00};
    for (const auto& part : c.setUp) code.insert(code.end(), part.begin(), part.end());
    code.insert(code.end(), kStoreArrivals.begin(), kStoreArrivals.end());
    auto chip = std::make_unique<Chip>();
    ResetChip(*chip);
    if (c.mode == StartMode::Internal) {
      std::copy(code.begin(), code.end(), chip->eeprom.bytes.begin());
      StartApplication(*chip, StartMode::Internal);
    } else {
      chip = testing::ExpandedApplication(code);
    }
    const auto run = testing::RunApplication(*chip, 20'000, "", "abc");
    const Chip& after = run->sim->chip;
    EXPECT_EQ(after.faults.total, 0u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const uint8_t* stored = &after.ram[0x80 + 3 * i];
      EXPECT_EQ(stored[0], "abc"[i]);
      // 2080 cycles a character at 9615 baud; each starts after the instruction
      // during which the last one ended, and TCNT is read within a poll.
      const uint64_t end = c.started + 2080 * (i + 1);
      const uint16_t tcnt = static_cast<uint16_t>(stored[1] << 8 | stored[2]);
      EXPECT_GE(tcnt, end);
      EXPECT_LE(tcnt, end + 30 * (i + 1));
    }
  }
}

}  // namespace
}  // namespace zqsim

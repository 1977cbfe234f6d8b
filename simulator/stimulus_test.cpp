// Durations and the pins file: what they accept and the errors they name.
#include "simulator/stimulus.h"

#include <gtest/gtest.h>

#include "simulator/ports.h"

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
      {"2ms PF0 1", "line 1: unknown pin PF0 (PA0 to PE7, IRQ, XIRQ)"},
      {"2ms PA2 high", "line 1: the level must be 0 or 1, not high"},
      {"2ms PA2 1\n1ms PA2 0", "line 2: the time goes back before the line above"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    events.clear();
    EXPECT_FALSE(ParsePins(c.text, events, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zqsim

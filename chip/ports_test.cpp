// The parallel ports: pin levels for inputs, the last value written for
// outputs, the direction registers, and ports B and C as the bus in expanded mode.
#include "chip/ports.h"

#include <gtest/gtest.h>

#include "chip/memory_map.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

// Registers are written before the pins are driven, so each read has to combine a stored latch
// with levels that came later.
TEST(Ports, ReadsGiveInputPinsAndOutputLatchesAsTheDirectionsSay) {
  struct Write {
    uint16_t address;
    uint8_t value;
  };
  struct Case {
    const char* what;
    bool expanded;
    std::vector<Write> writes;
    int port;
    uint8_t driven;
    uint16_t read;
    uint8_t expected;
  };
  // For port C, DDRC 0x0F takes 0x05 from the latch 0x55 and 0xA0 from outside, giving 0xA5. For
  // port D, DDRD keeps 0x3C of 0xFC, so the latch gives 0x3C and the driven pins 0x03, together
  // 0x3F.
  const Case cases[] = {
      {"PA3-PA6 outputs, PA0-PA2 and PA7 inputs", true, {{0x1000, 0x28}}, 0, 0x81, 0x1000, 0xA9},
      {"PA7 an output with DDRA7", true, {{0x1026, 0x80}, {0x1000, 0x28}}, 0, 0x81, 0x1000, 0x29},
      {"port C as DDRC says", false, {{0x1007, 0x0F}, {0x1003, 0x55}}, 2, 0xA0, 0x1003, 0xA5},
      {"port D has six pins", true, {{0x1009, 0xFC}, {0x1008, 0xFF}}, 3, 0x03, 0x1008, 0x3F},
      {"DDRD keeps six bits", true, {{0x1009, 0xFF}}, 3, 0x00, 0x1009, 0x3F},
      {"port E is inputs only", true, {{0x100A, 0xFF}}, 4, 0x5A, 0x100A, 0x5A},
      {"port B outputs outside expanded mode", false, {{0x1004, 0xA5}}, 1, 0x00, 0x1004, 0xA5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto chip = c.expanded ? testing::ExpandedApplication({0x20, 0xFE}) : testing::ChipWith({0x20, 0xFE});
    for (const Write& w : c.writes) WriteByte(*chip, w.address, w.value);
    // Output pins are driven too, which shows that an outside level does not leak into an output's
    // reading.
    for (int bit = 0; bit < 8; ++bit) DrivePin(*chip, c.port * 8 + bit, c.driven >> bit & 1, chip->cycles);
    EXPECT_EQ(ReadByte(*chip, c.read), c.expected);
    EXPECT_EQ(chip->faults.total, 0u);
  }
}

TEST(Ports, PortsBAndCAreTheBusInExpandedMode) {
  auto chip = testing::ExpandedApplication({0x20, 0xFE});
  WriteByte(*chip, 0x1004, 0x12);
  WriteByte(*chip, 0x1003, 0x34);
  WriteByte(*chip, 0x1007, 0xFF);
  // An assertion that ends the test, because the lines below index three entries.
  ASSERT_EQ(chip->faults.size, 3u);
  EXPECT_EQ(chip->faults.entries[0].text, "PORTB written in expanded mode, where its pins are the external bus: no effect");
  EXPECT_EQ(chip->faults.entries[1].text, "PORTC written in expanded mode, where its pins are the external bus: no effect");
  EXPECT_EQ(chip->faults.entries[2].text, "DDRC written in expanded mode, where its pins are the external bus: no effect");
  // The latch must stay untouched as well, not just the pins.
  EXPECT_EQ(chip->registers[kPortb], 0);
}

TEST(Ports, PinNamesBothWays) {
  EXPECT_STREQ(PinName(0), "PA0");
  EXPECT_STREQ(PinName(39), "PE7");
  EXPECT_STREQ(PinName(kPinXirq), "XIRQ");
  EXPECT_EQ(PinName(kPinCount), nullptr);
  // Port D is number 3, so PD1 is 3 * 8 + 1 = 25; lower case is accepted.
  EXPECT_EQ(PinByName("pd1", 3), 25);
  EXPECT_EQ(PinByName("IRQ", 3), kPinIrq);
  EXPECT_EQ(PinByName("PA8", 3), -1);
  // A prefix of a name is no match, because lengths are compared first.
  EXPECT_EQ(PinByName("PA", 2), -1);
}

}  // namespace
}  // namespace zqsim

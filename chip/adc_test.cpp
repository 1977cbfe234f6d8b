// The A/D converter: each channel selection's four results, CCF at the
// 128th cycle, results sampled at each conversion's first cycle (a ramp
// read back in SCAN mode), ADPU and its wait, and port E's digital reading
// of the analog levels.
#include "chip/adc.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/test_support.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;

AnalogInput Level(int32_t microvolts) { return {0, 0, microvolts, microvolts}; }

uint8_t Read(Chip& chip, uint8_t offset) { return ReadByte(chip, static_cast<uint16_t>(kRegisterBase + offset)); }
void Write(Chip& chip, uint8_t offset, uint8_t value) {
  WriteByte(chip, static_cast<uint16_t>(kRegisterBase + offset), value);
}

// A chip whose converter was powered up at cycle 0 and whose PE0-PE7 carry
// 1.25, 2.5, 5, 0.01, 3.3, 4.99, 6 and -1 V.
std::unique_ptr<Chip> PoweredChip() {
  auto chip = ExpandedApplication({0x20, 0xFE});
  Write(*chip, kOption, kAdpu | kDly);
  const int32_t levels[8] = {1'250'000, 2'500'000, 5'000'000, 10'000, 3'300'000, 4'990'000, 6'000'000, -1'000'000};
  for (int channel = 0; channel < 8; ++channel) DriveAnalog(*chip, channel, Level(levels[channel]));
  return chip;
}

std::vector<uint8_t> Results(Chip& chip) {
  return {Read(chip, kAdr1), Read(chip, kAdr1 + 1), Read(chip, kAdr1 + 2), Read(chip, kAdr1 + 3)};
}

TEST(Adc, EachSelectionGivesItsFourResultsAndCcfAfter128Cycles) {
  struct Case {
    uint8_t adctl;
    std::vector<uint8_t> results;  // round(255 × V / 5 V), clamped
  };
  const Case cases[] = {
      {0x00, {0x40, 0x40, 0x40, 0x40}},  // PE0 four times: 63.75 rounds to 64
      {0x01, {0x80, 0x80, 0x80, 0x80}},  // 127.5 rounds up
      {0x10, {0x40, 0x80, 0xFF, 0x01}},  // PE0-PE3
      {0x14, {168, 254, 0xFF, 0x00}},    // PE4-PE7: 168.3, 254.49, 6 V and -1 V clamped
      {0x17, {168, 254, 0xFF, 0x00}},    // CB CA ignored with MULT
      {0x0C, {0xFF, 0xFF, 0xFF, 0xFF}},  // VRH
      {0x0D, {0x00, 0x00, 0x00, 0x00}},  // VRL
      {0x0E, {0x80, 0x80, 0x80, 0x80}},  // VRH/2
      {0x0F, {0x00, 0x00, 0x00, 0x00}},
      {0x18, {0x00, 0x00, 0x00, 0x00}},  // channels $8-$B
      {0x1C, {0xFF, 0x00, 0x80, 0x00}},  // channels $C-$F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.adctl));
    auto chip = PoweredChip();
    chip->registers[kAdr1] = chip->registers[kAdr1 + 1] = chip->registers[kAdr1 + 2] = chip->registers[kAdr1 + 3] = 0x55;
    chip->cycles = 1000;
    Write(*chip, kAdctl, c.adctl);
    chip->cycles = 1000 + 31;
    EXPECT_EQ(Read(*chip, kAdr1), 0x55);  // the first result is in after 32 cycles
    chip->cycles = 1000 + 32 * 3 + 31;
    EXPECT_EQ(Read(*chip, kAdr1 + 3), 0x55);
    EXPECT_EQ(Read(*chip, kAdctl), c.adctl & 0x3F);
    chip->cycles = 1000 + 128;
    EXPECT_EQ(Read(*chip, kAdctl), (c.adctl & 0x3F) | kCcf);
    EXPECT_EQ(Results(*chip), c.results);
    chip->cycles = 5000;  // no SCAN: the results stay
    EXPECT_EQ(Results(*chip), c.results);
    EXPECT_EQ(chip->faults.total, 0u);
  }
}

TEST(Adc, ScanReadsARampBackConversionByConversion) {
  // PE0 rises from 0 V at cycle 1000 to 5 V at cycle 2280: 0.125 V per
  // conversion. Conversion k samples at 1000 + 32k: round(6.375 k).
  auto chip = PoweredChip();
  chip->cycles = 1000;
  DriveAnalog(*chip, 0, {1000, 2280, 0, 5'000'000});
  Write(*chip, kAdctl, kScan);
  chip->cycles = 1000 + 128;
  EXPECT_EQ(Results(*chip), (std::vector<uint8_t>{0, 6, 13, 19}));
  chip->cycles = 1000 + 128 + 32 + 31;  // the fifth result has overwritten ADR1; the sixth is not in
  EXPECT_EQ(Results(*chip), (std::vector<uint8_t>{26, 6, 13, 19}));
  EXPECT_EQ(Read(*chip, kAdctl), kScan | kCcf);
  chip->cycles = 1000 + 256;
  EXPECT_EQ(Results(*chip), (std::vector<uint8_t>{26, 32, 38, 45}));
  // A new level replaces the ramp: the conversions before it keep theirs.
  chip->cycles = 1000 + 256 + 10;
  DriveAnalog(*chip, 0, Level(0));
  chip->cycles = 1000 + 256 + 64;
  EXPECT_EQ(Results(*chip), (std::vector<uint8_t>{51, 0, 38, 45}));
  // A write to ADCTL clears CCF and starts again.
  Write(*chip, kAdctl, 0x0C);
  EXPECT_EQ(Read(*chip, kAdctl), 0x0C);
}

TEST(Adc, WithoutAdpuNothingStartsAndTooEarlyIsAFault) {
  auto off = ExpandedApplication({0x20, 0xFE});
  off->cycles = 1000;
  Write(*off, kAdctl, 0x0C);
  off->cycles = 2000;
  EXPECT_EQ(Read(*off, kAdctl), 0x0C);  // CCF stays clear
  EXPECT_EQ(Read(*off, kAdr1), 0x00);

  auto early = ExpandedApplication({0x20, 0xFE});
  early->cycles = 100;
  Write(*early, kOption, kAdpu);
  early->cycles = 299;
  Write(*early, kAdctl, 0x0C);
  ASSERT_EQ(early->faults.size, 1u);
  EXPECT_EQ(early->faults.entries[0].text,
            "A/D conversion started 199 cycles after ADPU was set, before the 200-cycle (100 us) wait: results undefined");
  // Clearing ADPU stops the sequence where it is.
  early->cycles = 299 + 64;
  Write(*early, kOption, 0);
  early->cycles = 1000;
  EXPECT_EQ(Read(*early, kAdctl) & kCcf, 0);
  EXPECT_EQ(Results(*early), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x00}));
}

TEST(Adc, PortEReadsTheLevelsAsDigitalInputs) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  DriveAnalog(*chip, 3, Level(2'500'000));  // not above 2.5 V
  DriveAnalog(*chip, 4, Level(2'500'001));
  EXPECT_EQ(Read(*chip, kPorte), 0x10);
  // A ramp of 5 mV per cycle from cycle 0 passes 2.5 V after cycle 500.
  DriveAnalog(*chip, 0, {0, 1000, 0, 5'000'000});
  EXPECT_EQ(chip->adc.nextCrossing, 501u);
  chip->cycles = 500;
  EXPECT_EQ(Read(*chip, kPorte) & 1, 0);
  chip->cycles = 501;
  ASSERT_GE(chip->cycles, chip->timerEvent);
  AdvanceTimer(*chip);
  EXPECT_EQ(Read(*chip, kPorte) & 1, 1);
  EXPECT_EQ(chip->adc.nextCrossing, UINT64_MAX);
  // A pins-file level of 1 is 5 V for the converter.
  DrivePin(*chip, 32 + 7, true, chip->cycles);
  EXPECT_EQ(AnalogLevel(chip->adc.inputs[7], chip->cycles), 5'000'000);
}

TEST(Adc, ConversionResultRoundsAndClamps) {
  struct Case {
    int32_t microvolts;
    uint8_t result;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {9'803, 0}, {9'804, 1}, {2'500'000, 128}, {4'990'196, 254},
                        {4'990'197, 255}, {5'000'000, 255}, {9'000'000, 255}};
  for (const Case& c : cases) EXPECT_EQ(ConversionResult(c.microvolts), c.result) << c.microvolts;
}

}  // namespace
}  // namespace zqsim

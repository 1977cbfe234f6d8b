// The SPI: a master's transfer at each rate in each mode with the bytes on
// both sides and SPIF at the end of the eighth SCK period, the clearing
// sequences of SPIF, WCOL and MODF, the interrupt's timing, a slave's
// transfer, and each device on the bus (script, shift register, serial
// EEPROM).
#include "chip/spi.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/adc.h"
#include "chip/memory_map.h"
#include "chip/ports.h"
#include "chip/spi_devices.h"
#include "chip/test_support.h"
#include "chip/timer.h"

namespace zqsim {
namespace {

using testing::ExpandedApplication;
using testing::Vector;

uint8_t Read(Chip& chip, uint8_t offset) { return ReadByte(chip, static_cast<uint16_t>(kRegisterBase + offset)); }
void Write(Chip& chip, uint8_t offset, uint8_t value) {
  WriteByte(chip, static_cast<uint16_t>(kRegisterBase + offset), value);
}

// Lets `cycles` pass with the timer's events at their cycles.
void Pass(Chip& chip, uint64_t cycles) {
  chip.cycles += cycles;
  if (chip.cycles >= chip.timerEvent) AdvanceTimer(chip);
}

SpiDevice& Script(Chip& chip, std::vector<uint8_t> answers, std::vector<uint16_t> expected = {}) {
  SpiDevice& d = *AddSpiDevice(chip, SpiDeviceKind::Script, kSlaveSelectPin);
  for (size_t i = 0; i < answers.size(); ++i) {
    d.script.answers[i] = answers[i];
    d.script.expected[i] = i < expected.size() ? expected[i] : kAnyByte;
  }
  d.script.size = static_cast<uint16_t>(answers.size());
  return d;
}

// A master with MOSI, SCK and /SS as outputs, /SS low.
std::unique_ptr<Chip> Master(uint8_t spcr) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  Write(*chip, kDdrd, 0x38);
  Write(*chip, kSpcr, spcr);
  return chip;
}

// One byte out and in, the SPIF sequence included.
uint8_t Transfer(Chip& chip, uint8_t value) {
  Write(chip, kSpdr, value);
  Pass(chip, 8 * SckPeriod(chip.registers[kSpcr]));
  EXPECT_EQ(Read(chip, kSpsr), kSpif);
  return Read(chip, kSpdr);
}

TEST(Spi, ATransferTakesEightSckPeriodsAtEachRateInEachMode) {
  const uint64_t transferCycles[4] = {16, 32, 128, 256};  // E/2, E/4, E/16, E/32
  for (uint8_t rate = 0; rate < 4; ++rate) {
    for (uint8_t mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(mode));
      auto chip = Master(static_cast<uint8_t>(kSpe | kMstr | mode << 2 | rate));
      chip->pinLog.enabled = true;
      SpiDevice& device = Script(*chip, {0xA5}, {0x3C});
      chip->cycles = 1000;
      Write(*chip, kSpdr, 0x3C);
      Pass(*chip, transferCycles[rate] - 1);
      EXPECT_EQ(Read(*chip, kSpsr), 0);
      Pass(*chip, 1);
      EXPECT_EQ(Read(*chip, kSpsr), kSpif);
      EXPECT_EQ(Read(*chip, kSpdr), 0xA5);
      EXPECT_EQ(Read(*chip, kSpsr), 0);  // read SPSR, then SPDR: SPIF is gone
      EXPECT_EQ(device.script.position, 1);
      const PinChange& logged = chip->pinLog.entries[chip->pinLog.size - 1];
      EXPECT_EQ(logged.signal, Signal::SpiTransfer);
      EXPECT_EQ(logged.cycle, 1000u);
      EXPECT_EQ(logged.value, 0x3C);
      EXPECT_EQ(logged.extra, 0xA5);
      EXPECT_EQ(logged.mode, mode << 2);
      EXPECT_EQ(logged.bitCycles, transferCycles[rate] / 8);
      EXPECT_EQ(chip->faults.total, 0u);
    }
  }
}

TEST(Spi, SpifAndWcolGoOnlyAfterSpsrWasReadWithThem) {
  auto chip = Master(kSpe | kMstr);
  Script(*chip, {0x11, 0x22});
  Write(*chip, kSpdr, 0x01);
  Pass(*chip, 8);
  Write(*chip, kSpdr, 0x02);  // mid-transfer: WCOL, ignored
  EXPECT_EQ(Read(*chip, kSpsr), kWcol);
  Pass(*chip, 8);
  EXPECT_EQ(Read(*chip, kSpdr), 0x11);  // SPSR was read before SPIF came: SPIF stays
  EXPECT_EQ(chip->registers[kSpsr], kSpif);
  EXPECT_EQ(Read(*chip, kSpsr), kSpif);
  Write(*chip, kSpdr, 0x03);  // the write clears SPIF and starts the next transfer
  EXPECT_EQ(chip->registers[kSpsr], 0);
  Pass(*chip, 16);
  EXPECT_EQ(Read(*chip, kSpsr), kSpif);
  EXPECT_EQ(Read(*chip, kSpdr), 0x22);
  EXPECT_EQ(chip->spiBus.devices[0].script.position, 2);
}

TEST(Spi, SsLowAsAnInputIsAModeFault) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  Write(*chip, kDdrd, 0x1B);  // /SS an input, driven low by nothing
  Write(*chip, kSpcr, kSpe | kMstr | kCpha);
  EXPECT_EQ(Read(*chip, kSpsr), kModf);
  EXPECT_EQ(chip->registers[kSpcr], kCpha);
  EXPECT_EQ(chip->registers[kDdrd], 0x03);
  Write(*chip, kDdrd, 0x18);
  DrivePin(*chip, kSlaveSelectPin, true, chip->cycles);
  Write(*chip, kSpcr, kSpe | kMstr);  // after the SPSR read: MODF goes
  EXPECT_EQ(chip->registers[kSpsr], 0);
  DrivePin(*chip, kSlaveSelectPin, false, chip->cycles);  // a master pulls /SS low
  EXPECT_EQ(chip->registers[kSpsr], kModf);
  EXPECT_EQ(chip->registers[kDdrd], 0x00);
}

TEST(Spi, SpifWithSpieInterruptsAfterTheInstruction) {
  // LDS #$FF; LDAA #$38; STAA DDRD; LDAA #$D0; STAA SPCR; CLI; STAA SPDR
  // (written at cycle 21, SPIF at 37, during the BRA from 36 to 39); BRA *.
  const uint16_t handler = 0x8100;
  auto chip = ExpandedApplication({0x8E, 0x00, 0xFF, 0x86, 0x38, 0xB7, 0x10, 0x09, 0x86, 0xD0, 0xB7, 0x10, 0x28,
                                   0x0E, 0xB7, 0x10, 0x2A, 0x20, 0xFE},
                                  {Vector(0xFFD8, handler), {handler, {0x20, 0xFE}}});
  Script(*chip, {0x99});
  ASSERT_TRUE(testing::RunTo(*chip, handler));
  EXPECT_EQ(chip->cycles, 39u + 12);
  EXPECT_EQ(chip->interrupts.taken[static_cast<size_t>(Source::Spi)], 1u);
  EXPECT_EQ(chip->spi.received, 0x99);
}

TEST(Spi, ASlaveShiftsOutSpdrWithTheMastersClock) {
  auto chip = ExpandedApplication({0x20, 0xFE});
  Write(*chip, kDdrd, 0x04);  // MISO an output
  Write(*chip, kSpcr, kSpe);
  Write(*chip, kSpdr, 0x5A);
  EXPECT_EQ(SlaveTransfer(*chip, 0xC3), 0x5A);
  EXPECT_EQ(Read(*chip, kSpsr), kSpif);
  EXPECT_EQ(Read(*chip, kSpdr), 0xC3);
  DrivePin(*chip, kSlaveSelectPin, true, chip->cycles);  // not selected
  EXPECT_EQ(SlaveTransfer(*chip, 0x01), 0xFF);
}

TEST(SpiDevices, TheScriptReportsWhatItDidNotExpectAndRunningOut) {
  auto chip = Master(kSpe | kMstr);
  Script(*chip, {0x10, 0x20}, {0x01, kAnyByte});
  EXPECT_EQ(Transfer(*chip, 0x02), 0x10);
  EXPECT_EQ(Transfer(*chip, 0x77), 0x20);
  EXPECT_EQ(Transfer(*chip, 0x03), 0xFF);
  ASSERT_EQ(chip->faults.size, 2u);
  EXPECT_EQ(chip->faults.entries[0].text, "SPI device 1 (script): byte 1 expected $01, received $02");
  EXPECT_EQ(chip->faults.entries[1].text, "SPI device 1 (script): more bytes than its script's 2 (answered $FF)");
  // Deselected, it takes nothing and MISO rests high.
  Write(*chip, kPortd, 0x20);
  EXPECT_EQ(Transfer(*chip, 0x04), 0xFF);
  EXPECT_EQ(chip->faults.total, 2u);
}

TEST(SpiDevices, TheShiftRegisterLatchesOnItsSelectPinsRisingEdge) {
  auto chip = Master(kSpe | kMstr);
  chip->pinLog.enabled = true;
  SpiDevice& sr = *AddSpiDevice(*chip, SpiDeviceKind::ShiftRegister, kSlaveSelectPin);
  Transfer(*chip, 0x81);
  Transfer(*chip, 0x3C);
  EXPECT_EQ(sr.shift.outputs, 0x00);
  Write(*chip, kPortd, 0x20);  // /SS high: the last byte appears on the outputs
  EXPECT_EQ(sr.shift.outputs, 0x3C);
  std::vector<uint8_t> outputs;
  for (size_t i = 0; i < chip->pinLog.size; ++i)
    if (chip->pinLog.entries[i].signal == Signal::ShiftOutputs) outputs.push_back(chip->pinLog.entries[i].value);
  EXPECT_EQ(outputs, std::vector<uint8_t>{0x3C});
  Write(*chip, kSpcr, kSpe | kMstr | kCpha);  // mode 1: it samples on the wrong edge
  Transfer(*chip, 0x01);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text,
            "SPI device 1 (shift register) takes SPI modes 0 and 3 only (CPOL = CPHA), not CPOL 0 CPHA 1");
}

TEST(SpiDevices, TheSerialEepromReadsWritesAndReportsItsStatus) {
  auto chip = Master(kSpe | kMstr);
  SerialEeprom& e = AddSpiDevice(*chip, SpiDeviceKind::SerialEeprom, kSlaveSelectPin)->eeprom;
  const auto select = [&](bool on) { Write(*chip, kPortd, on ? 0x00 : 0x20); };
  const auto command = [&](std::vector<uint8_t> bytes) {
    std::vector<uint8_t> in;
    select(true);
    for (uint8_t b : bytes) in.push_back(Transfer(*chip, b));
    select(false);
    return in;
  };
  command({kSeWrite, 0x01, 0x23, 0x55});  // without WREN: ignored
  EXPECT_EQ(e.bytes[0x123], 0xFF);
  EXPECT_EQ(command({kSeRdsr, 0x00}), (std::vector<uint8_t>{0xFF, 0x00}));
  command({kSeWren});
  EXPECT_EQ(command({kSeRdsr, 0x00}), (std::vector<uint8_t>{0xFF, kSeWel}));
  // Three bytes from $013E: the third wraps to the start of the 32-byte page.
  command({kSeWrite, 0x01, 0x3E, 0xA1, 0xA2, 0xA3});
  const uint64_t started = chip->cycles;
  EXPECT_EQ(command({kSeRdsr, 0x00}), (std::vector<uint8_t>{0xFF, kSeWip | kSeWel}));
  command({kSeRead, 0x01, 0x3E, 0x00});  // during the write cycle: ignored
  chip->cycles = started + kSerialEepromWriteCycles;
  EXPECT_EQ(command({kSeRdsr, 0x00}), (std::vector<uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(command({kSeRead, 0x01, 0x3E, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xA1, 0xA2, 0xFF}));
  EXPECT_EQ(e.bytes[0x120], 0xA3);
  EXPECT_EQ(e.programmed, 3u);
  // BP1:BP0 = 01 protects the upper quarter, $0C00-$0FFF.
  command({kSeWren});
  command({kSeWrsr, 0x04});
  chip->cycles += kSerialEepromWriteCycles;
  command({kSeWren});
  command({kSeWrite, 0x0C, 0x00, 0x00});
  EXPECT_EQ(e.bytes[0xC00], 0xFF);
  ASSERT_EQ(chip->faults.size, 3u);
  EXPECT_EQ(chip->faults.entries[0].text, "SPI device 1 (serial EEPROM): WRITE without write enable (WREN): ignored");
  EXPECT_EQ(chip->faults.entries[1].text,
            "SPI device 1 (serial EEPROM): instruction $03 during its write cycle: ignored");
  EXPECT_EQ(chip->faults.entries[2].text, "SPI device 1 (serial EEPROM): WRITE into a block BP1:BP0 protect: ignored");
}

}  // namespace
}  // namespace zqsim

namespace zqsim {
namespace {

// Every new unit's state and the devices live in the chip's record: a copy
// taken in the middle of a run goes on exactly as the original, as going
// back needs.
TEST(ChipCopy, TheNewUnitsAndTheDevicesGoOnAlikeFromACopy) {
  // LDX #$1000; ADPU; DDRD := $38; SPCR := SPE MSTR E/4; the 200-cycle wait;
  // ADCTL := SCAN MULT; PACTL := PAEN PAMOD; then for ever: LDAA ADR1,X;
  // STAA SPDR,X; wait for SPIF; LDAA SPDR,X; COM PORTD,X (/SS up and down);
  // INC $80; BRA back.
  auto chip = testing::ExpandedApplication(
      {0xCE, 0x10, 0x00, 0x86, 0x90, 0xA7, 0x39, 0x86, 0x38, 0xA7, 0x09, 0x86, 0x51, 0xA7, 0x28, 0xC6, 0x28, 0x5A,
       0x26, 0xFD, 0x86, 0x30, 0xA7, 0x30, 0x86, 0x60, 0xA7, 0x26, 0xA6, 0x31, 0xA7, 0x2A, 0x1F, 0x29, 0x80, 0xFC,
       0xA6, 0x2A, 0x63, 0x08, 0x7C, 0x00, 0x80, 0x20, 0xEF});
  SpiDevice& script = Script(*chip, {0x11, 0x22, 0x33, 0x44});
  script.script.size = kScriptCapacity;  // answers on for the whole run
  AddSpiDevice(*chip, SpiDeviceKind::ShiftRegister, kSlaveSelectPin);
  AddSpiDevice(*chip, SpiDeviceKind::SerialEeprom, kSlaveSelectPin);
  DriveAnalog(*chip, 1, {0, 40'000, 0, 5'000'000});
  DrivePin(*chip, 7, true, 0);  // the pulse accumulator's gate open
  testing::RunTo(*chip, 0xFFFF, 20'000);
  ASSERT_GT(chip->ram[0x80], 10);
  auto copy = std::make_unique<Chip>(*chip);
  testing::RunTo(*chip, 0xFFFF, 60'000);
  testing::RunTo(*copy, 0xFFFF, 60'000);
  EXPECT_EQ(copy->cycles, chip->cycles);
  EXPECT_EQ(copy->registers, chip->registers);
  EXPECT_EQ(copy->ram, chip->ram);
  EXPECT_EQ(PeekByte(*copy, 0x1031), PeekByte(*chip, 0x1031));
  EXPECT_EQ(PeekByte(*copy, 0x1027), PeekByte(*chip, 0x1027));
  EXPECT_EQ(copy->spi.received, chip->spi.received);
  EXPECT_EQ(copy->adc.converted, chip->adc.converted);
  EXPECT_EQ(copy->spiBus.devices[0].script.position, chip->spiBus.devices[0].script.position);
  EXPECT_EQ(copy->spiBus.devices[1].shift.outputs, chip->spiBus.devices[1].shift.outputs);
  EXPECT_EQ(copy->spiBus.devices[2].eeprom.command, chip->spiBus.devices[2].eeprom.command);
  EXPECT_EQ(copy->faults.total, chip->faults.total);
}

}  // namespace
}  // namespace zqsim

#pragma once
// The devices on the SPI master's bus, each selected by a port pin that is
// low while it takes part: a scripted device (the bytes it answers and,
// optionally, the bytes it expects), a shift register like the 74HC595
// (eight outputs latched on its select pin's rising edge) and a serial
// EEPROM like the 25xx family (read, write enable, write, status). Plain
// records in the Chip record, so that going back takes them back too.
#include <array>
#include <cstdint>
#include <string>

#include "common/memory_map.h"

namespace zqsim {

constexpr size_t kSpiDeviceCapacity = 4;
constexpr size_t kScriptCapacity = 2048;
// A byte of a script that the device takes whatever it is.
constexpr uint16_t kAnyByte = 0x100;
// The serial EEPROM: 4 KiB in pages of 32 bytes, 16-bit addresses, a write
// cycle of 5 ms.
constexpr uint16_t kSerialEepromSize = 4096;
constexpr uint16_t kSerialEepromPage = 32;
constexpr uint64_t kSerialEepromWriteCycles = 10'000;
// The serial EEPROM's instructions and status bits.
constexpr uint8_t kSeWrsr = 0x01, kSeWrite = 0x02, kSeRead = 0x03, kSeWrdi = 0x04, kSeRdsr = 0x05, kSeWren = 0x06;
constexpr uint8_t kSeWip = 0x01, kSeWel = 0x02, kSeBp = 0x0C;
// PD5, /SS: the select pin unless the user names another.
constexpr int kSlaveSelectPin = 29;

enum class SpiDeviceKind : uint8_t { None, Script, ShiftRegister, SerialEeprom };

struct SpiScript {
  std::array<uint8_t, kScriptCapacity> answers{};
  std::array<uint16_t, kScriptCapacity> expected{};  // kAnyByte where nothing is expected
  uint16_t size = 0;
  uint16_t position = 0;
};

struct ShiftRegister {
  uint8_t shift = 0;
  uint8_t outputs = 0;
};

struct SerialEeprom {
  std::array<uint8_t, kSerialEepromSize> bytes;
  uint8_t status = 0;          // WEL and BP1 BP0; WIP comes from busyUntil
  uint64_t busyUntil = 0;
  uint8_t command = 0;         // the instruction of this selection (0: none yet)
  uint8_t phase = 0;           // bytes of it received after the instruction
  uint16_t address = 0;
  std::array<uint8_t, kSerialEepromPage> page{};  // bytes of a WRITE, written at deselect
  uint32_t pageMask = 0;
  uint64_t programmed = 0;     // bytes written, for the end report
  SerialEeprom() { bytes.fill(0xFF); }
};

struct SpiDevice {
  SpiDeviceKind kind = SpiDeviceKind::None;
  int selectPin = kSlaveSelectPin;
  bool selected = false;
  SpiScript script;
  ShiftRegister shift;
  SerialEeprom eeprom;
};

struct SpiBus {
  std::array<SpiDevice, kSpiDeviceCapacity> devices{};
  uint8_t count = 0;
};

struct Chip;

/// Adds a device selected by `selectPin`; nullptr when the bus is full.
SpiDevice* AddSpiDevice(Chip& chip, SpiDeviceKind kind, int selectPin);

/// One byte of a master's transfer, as the devices see it: each selected
/// device takes `mosi` (the shift register takes every byte, as its clock is
/// the bus's); returns what MISO brings, $FF when no device drives it.
uint8_t ExchangeWithDevices(Chip& chip, uint8_t mosi, uint8_t mode);

/// Looks at every device's select pin at `cycle`: a selection ends (the
/// shift register latches, the EEPROM starts its write) or begins.
void NoteSelects(Chip& chip, uint64_t cycle);

/// "SPI device 1 (shift register)" for faults and the report.
std::string SpiDeviceName(const Chip& chip, size_t index);

}  // namespace zqsim

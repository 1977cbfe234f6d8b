// Arbitrary --spi values and SPI device scripts: parsed, and a script that
// parses is the device that a master program talks to (every byte it gets
// back sent on again, in each mode and rate the input chooses), beside a
// shift register and a serial EEPROM on the same bus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/application_support.h"
#include "simulator/spi_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqsim::SpiDeviceSpec spec;
  std::string error;
  // The first line as a --spi value, the rest as a script.
  const size_t newline = text.find('\n');
  if (!zqsim::ParseSpiDeviceSpec(text.substr(0, newline), spec, error) && error.empty()) __builtin_trap();
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  zqsim::SpiScript script;
  if (!zqsim::ParseSpiScript(newline == std::string_view::npos ? "" : text.substr(newline + 1), script, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  // LDS #$00FF; LDX #$1000; DDRD := $38; SPCR := SPE, MSTR and the mode and
  // rate of the input's first byte; then for ever: STAA SPDR,X; wait for
  // SPIF; LDAA SPDR,X; BSET/BCLR PORTD's /SS and PB0, PB1 in turn.
  const uint8_t mode = size > 0 ? static_cast<uint8_t>(0x50 | (data[0] & 0x0F)) : 0x50;
  const uint8_t code[] = {0x8E, 0x00, 0xFF, 0xCE, 0x10, 0x00, 0x86, 0x38, 0xA7, 0x09, 0x86, mode, 0xA7, 0x28,
                          0xA7, 0x2A, 0x1F, 0x29, 0x80, 0xFC, 0xA6, 0x2A, 0x1C, 0x08, 0x20, 0x1D, 0x08, 0x20,
                          0x63, 0x04, 0x20, 0xEE};
  auto& rom = sim->chip.external.bytes;
  std::copy(std::begin(code), std::end(code), rom.begin());
  rom[0x7FFE] = 0x80;
  rom[0x7FFF] = 0x00;
  zqsim::StartApplication(sim->chip, zqsim::StartMode::External);
  zqsim::SpiDevice* device = zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::Script, zqsim::kSlaveSelectPin);
  device->script = script;
  zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::ShiftRegister, 8);
  zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::SerialEeprom, 9);
  return zqfuzz::RunApplication(*sim, 20'000, 1'000'000, size > 1 && (data[1] & 1));
}

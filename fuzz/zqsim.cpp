// Arbitrary boot images on the simulated chip: the first 256 bytes go into
// RAM as the bootstrap ROM would leave them, the rest arrive on the line at
// 9600 baud. Inputs that begin with $A5 start an application with random
// code, vectors, CONFIG and pins file instead, with a scripted SPI device
// on PD5, a shift register on PB0, a serial EEPROM on PB1 and ramps on port
// E. Every run must halt, wait or reach its step or time bound, never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip/adc.h"
#include "chip/bootstrap.h"
#include "chip/sci.h"
#include "simulator/simulator.h"
#include "fuzz/application_support.h"

namespace {

using zqfuzz::DiscardLine;

constexpr uint64_t kSteps = 200'000;
constexpr uint64_t kTracedSteps = 2'000;

// An application: the external EEPROM's top (code from $FF00, the vectors at
// $FFD6-$FFFF) and RAM from the input, a pins file from its text after a NUL
// byte, every timer, port and interrupt register within the program's reach.
int RunApplicationInput(const uint8_t* data, size_t size) {
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  const size_t split = std::find(data, data + size, 0) - data;
  for (size_t i = 0; i < split && i < 0x100; ++i) sim->chip.external.bytes[0x7F00 + i] = data[i];
  for (size_t i = 0x100; i < split && i < 0x200; ++i) sim->chip.ram[i - 0x100] = data[i];
  zqsim::Stimulus stimulus;
  std::string error;
  if (split < size) {
    const std::string_view pins(reinterpret_cast<const char*>(data + split + 1), size - split - 1);
    if (zqsim::ParsePins(pins, stimulus.pins, error)) sim->stimulus = &stimulus;
  }
  sim->chip.config = size > 1 ? data[1] : 0x0D;
  zqsim::StartApplication(sim->chip, size > 2 && (data[2] & 1) ? zqsim::StartMode::Internal : zqsim::StartMode::External);
  // The devices on the SPI bus answer with the code's bytes; port E ramps up and down.
  zqsim::SpiDevice* script = zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::Script, zqsim::kSlaveSelectPin);
  for (size_t i = 0; i < split && i < zqsim::kScriptCapacity; ++i) {
    script->script.answers[i] = data[i];
    script->script.expected[i] = (i & 7) == 0 ? data[i] : zqsim::kAnyByte;
    script->script.size = static_cast<uint16_t>(i + 1);
  }
  zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::ShiftRegister, 8);
  zqsim::AddSpiDevice(sim->chip, zqsim::SpiDeviceKind::SerialEeprom, 9);
  for (int channel = 0; channel < 8; ++channel) {
    const int32_t top = size > 4 + static_cast<size_t>(channel) ? data[4 + channel] * 25'000 : 5'000'000;
    zqsim::DriveAnalog(sim->chip, channel, {0, 100'000u * (channel + 1), channel & 1 ? top : 0, channel & 1 ? 0 : top});
  }
  return zqfuzz::RunApplication(*sim, kSteps, 4'000'000, size > 3 && (data[3] & 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs that begin with $A5 start an application instead of a boot image.
  if (size > 0 && data[0] == 0xA5) return RunApplicationInput(data + 1, size - 1);
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  std::vector<uint8_t> image = {zqsim::kBootStart};
  const size_t ram = size < zqsim::kBootImageData ? size : zqsim::kBootImageData;
  image.insert(image.end(), data, data + ram);
  std::string message;
  if (!zqsim::LoadBootImage(sim->chip, image, message)) return 0;
  for (size_t i = ram; i < size; ++i) zqsim::QueueLineCharacter(sim->chip, data[i], 9600);
  DiscardLine line;
  sim->line = &line;
  // Some runs are traced, so that the disassembler sees every opcode too.
  const bool traced = size > 0 && (data[0] & 1);
  sim->trace = traced ? devNull : nullptr;
  sim->stepLimit = traced ? kTracedSteps : kSteps;
  const zqsim::RunEnd end = zqsim::Run(*sim);
  if (zqsim::EndReport(*sim, end, message).empty()) __builtin_trap();
  return 0;
}

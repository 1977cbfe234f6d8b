/*
 * Brings a program into RAM in one of two ways, character by character from the SCI or all at once
 * from an image, and both end in StartProgram. ServeBootstrap takes at most one character a call,
 * so it has to be called repeatedly as simulated time moves on; chip.boot keeps the progress
 * between calls.
 */
#include "chip/bootstrap.h"

#include <algorithm>

#include "chip/sci.h"

namespace zqsim {
namespace {

constexpr uint8_t kBreak = 0x00;  // a break instead of $FF runs the EEPROM at $B600

void TakeCharacter(Chip& chip) {
  Bootstrap& boot = chip.boot;
  // The ROM echoes each character; it takes the next one only when the
  // transmitter can accept the echo, as its polling loop does.
  if (boot.state == BootState::Loading && !(chip.registers[kScsr] & kTdre)) return;
  // Read in whatever state the load is, so a character that arrives while the last echo is still
  // going out is dropped.
  const uint8_t value = ReadScdr(chip);
  switch (boot.state) {
    case BootState::WaitingForStart:
      if (value == kBootStart) {
        boot.state = BootState::Loading;
        boot.loaded = 0;
      } else if (value == kBreak) {
        StartProgram(chip, kInternalEepromBase);
      }
      break;
    case BootState::Loading:
      // The index stays within 0 to 255, because the state leaves Loading as soon as the count
      // reaches 256.
      chip.ram[boot.loaded++] = value;
      WriteScdr(chip, value);
      if (boot.loaded == kBootImageData) boot.state = BootState::WaitingForLastEcho;
      break;
    default:
      break;
  }
}

}  // namespace

void StartProgram(Chip& chip, uint16_t address) {
  chip.cpu = Registers{};
  chip.cpu.sp = 0x00FF;
  chip.cpu.pc = address;
  chip.cpu.ccr = kFlagS | kFlagX | kFlagI;
  chip.boot.state = BootState::Done;
  // The loader's own characters do not count as the program's.
  chip.sci.receivedCount = 0;
  chip.running = true;
}

void ServeBootstrap(Chip& chip) {
  if (chip.running) return;
  if (chip.registers[kScsr] & kRdrf) TakeCharacter(chip);
  // TC, unlike TDRE, also waits for the shift register to empty.
  if (chip.boot.state == BootState::WaitingForLastEcho && (chip.registers[kScsr] & kTc))
    StartProgram(chip, 0x0000);
}

bool LoadBootImage(Chip& chip, std::span<const uint8_t> image, std::string& message) {
  if (image.empty() || image[0] != kBootStart) {
    message = "not a boot image: it must begin with the byte $FF";
    return false;
  }
  const size_t data = image.size() - 1;
  // An image of 11 bytes has 10 of data: 10 are copied and 246 are reported as left.
  const size_t used = std::min<size_t>(data, kBootImageData);
  std::copy_n(image.begin() + 1, used, chip.ram.begin());
  message = std::to_string(used) + " bytes loaded at $0000";
  if (data < kBootImageData)
    message += ", the last " + std::to_string(kBootImageData - data) + " of RAM left zero";
  if (data > kBootImageData)
    message += ", " + std::to_string(data - kBootImageData) + " bytes after the 256th ignored";
  chip.boot.loaded = static_cast<uint16_t>(used);
  StartProgram(chip, 0x0000);
  return true;
}

}  // namespace zqsim

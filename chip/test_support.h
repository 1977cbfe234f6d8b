#pragma once
// Shared set-up of the chip's tests: a chip with hand-assembled bytes in RAM,
// started as the bootstrap ROM leaves it; a small program that talks on the
// line; a scratch folder.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chip/application.h"
#include "chip/bootstrap.h"
#include "chip/chip.h"
#include "chip/cpu.h"

namespace zqsim::testing {

/// A reset chip (heap-allocated: it is large) running `code` from $0000.
inline std::unique_ptr<Chip> ChipWith(std::initializer_list<uint8_t> code) {
  auto chip = std::make_unique<Chip>();
  ResetChip(*chip);
  uint16_t at = 0;
  for (uint8_t byte : code) chip->ram[at++] = byte;
  StartProgram(*chip, 0x0000);
  return chip;
}

/// Runs until the CPU halts or `maxSteps` instructions have run, with
/// interrupts and WAI served between instructions as the run loop does.
inline void RunUntilHalt(Chip& chip, uint64_t maxSteps = 1'000'000) {
  for (uint64_t i = 0; i < maxSteps && chip.halt == Halt::None; ++i) {
    while (chip.halt == Halt::None && ServeBeforeStep(chip, UINT64_MAX)) {
    }
    if (chip.halt == Halt::None) Step(chip);
  }
}


// Answers every character with the next one: waits at 9600 baud for RDRF,
// adds 1, waits for TDRE and sends.
inline const std::vector<uint8_t> kEchoPlusOne = {
    0x86, 0x30, 0xB7, 0x10, 0x2B,  // 0000 LDAA #$30; STAA BAUD
    0xB6, 0x10, 0x2E,              // 0005 LDAA SCSR
    0x84, 0x20,                    // 0008 ANDA #$20
    0x27, 0xF9,                    // 000A BEQ $0005
    0xB6, 0x10, 0x2F,              // 000C LDAA SCDR
    0x4C,                          // 000F INCA
    0xF6, 0x10, 0x2E,              // 0010 LDAB SCSR
    0xC4, 0x80,                    // 0013 ANDB #$80
    0x27, 0xF9,                    // 0015 BEQ $0010
    0xB7, 0x10, 0x2F,              // 0017 STAA SCDR
    0x20, 0xE9,                    // 001A BRA $0005
};

/// The characters of a boot load of `program`: $FF, then 256 bytes.
inline std::vector<uint8_t> BootLoadOf(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> line(1 + kBootImageData, 0x00);
  line[0] = kBootStart;
  std::copy_n(program.begin(), std::min<size_t>(program.size(), kBootImageData), line.begin() + 1);
  return line;
}

/// A scratch folder under /tmp for the test, removed afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zqsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

}  // namespace zqsim::testing

namespace zqsim::testing {

struct Placed {
  uint16_t address;
  std::vector<uint8_t> bytes;
};

/// An application's chip started in expanded mode: `code` at $8000 (the
/// reset vector), `more` placed where it says (handlers, vectors as FDB
/// bytes), and the CONFIG cell `config`.
inline std::unique_ptr<Chip> ExpandedApplication(const std::vector<uint8_t>& code,
                                                 std::initializer_list<Placed> more = {}, uint8_t config = 0x0D) {
  auto chip = std::make_unique<Chip>();
  ResetChip(*chip);
  auto place = [&](uint16_t at, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) chip->external.bytes[(at++) - kExternalEepromBase] = byte;
  };
  place(0x8000, code);
  place(0xFFFE, {0x80, 0x00});
  for (const Placed& p : more) place(p.address, p.bytes);
  chip->config = config;
  StartApplication(*chip, StartMode::External);
  return chip;
}

/// A vector entry: the handler's address as the two bytes of an FDB.
inline Placed Vector(uint16_t vector, uint16_t handler) {
  return {vector, {static_cast<uint8_t>(handler >> 8), static_cast<uint8_t>(handler)}};
}

/// Serves interrupts and runs instructions as the run loop does until the
/// CPU is about to run the instruction at `address` (true) or `maxCycles`
/// have passed or it halted (false).
inline bool RunTo(Chip& chip, uint16_t address, uint64_t maxCycles = 2'000'000) {
  while (chip.cycles < maxCycles && chip.halt == Halt::None) {
    if (!ServeBeforeStep(chip, maxCycles)) Step(chip);
    if (chip.cpu.pc == address && !chip.interrupts.waiting) return true;
  }
  return false;
}

}  // namespace zqsim::testing

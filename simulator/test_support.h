#pragma once
// Shared set-up of the simulator's tests: a chip with hand-assembled bytes
// in RAM, started as the bootstrap ROM leaves it; a small program that talks
// on the line; a scratch folder.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bootstrap.h"
#include "simulator/chip.h"
#include "simulator/cpu.h"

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

/// Runs until the CPU halts or `maxSteps` instructions have run.
inline void RunUntilHalt(Chip& chip, uint64_t maxSteps = 1'000'000) {
  for (uint64_t i = 0; i < maxSteps && chip.halt == Halt::None; ++i) Step(chip);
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
  std::vector<uint8_t> line = {kBootStart};
  line.insert(line.end(), program.begin(), program.end());
  line.resize(1 + kBootImageData, 0x00);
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

#pragma once
// Bootstrap mode: what the chip's bootstrap ROM does after reset. It waits at
// 1200 baud for $FF, stores the next 256 characters at $0000-$00FF, echoing
// each, and when the last echo has gone out starts the program at $0000.
#include <cstdint>
#include <span>
#include <string>

#include "chip/chip.h"

namespace zqsim {

constexpr uint8_t kBootStart = 0xFF;
constexpr uint16_t kBootImageData = 256;

/// Takes what the SCI received while the ROM runs; starts the program when
/// the load is complete. Does nothing once the CPU runs.
void ServeBootstrap(Chip& chip);

/// Starts the CPU at `address` as the ROM leaves it: SP = $00FF, A, B, X and
/// Y zero, CCR = $D0.
void StartProgram(Chip& chip, uint16_t address);

/// Puts a boot image file's bytes (0xFF, then the data) into RAM as if the
/// ROM had received them and starts the program. Fails with a message when
/// the image does not begin with 0xFF; data beyond 256 bytes is ignored and
/// missing bytes stay zero (both noted in `note`).
bool LoadBootImage(Chip& chip, std::span<const uint8_t> image, std::string& message);

}  // namespace zqsim

#pragma once
// The EEPROM contents kept in files between runs: raw bytes, one per address.
#include <cstdint>
#include <span>
#include <string>

namespace zqsim {

/// Fills `bytes` from `path` when it exists (else leaves it erased). Fails
/// with a message when the file cannot be read or has another size.
bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error);

/// Writes `bytes` to `path` through a temporary file, so that a failed write
/// never leaves a half-written file behind.
bool SaveMemoryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace zqsim

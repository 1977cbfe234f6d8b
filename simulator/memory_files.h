#pragma once
// The EEPROM contents kept in files between runs: raw bytes, one per address.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zqsim {

/// No file zqsim reads comes near this size: the largest, an input file of
/// 16 MiB, takes some five hours to arrive at 9600 baud.
constexpr size_t kFileLimit = size_t{16} << 20;

/// Reads the whole of the regular file `path`. Fails with a message when it
/// cannot be opened or read (a folder, a device, a FIFO, an unreadable file, a
/// read error, more than kFileLimit bytes).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

/// Fills `bytes` from `path` when it exists (else leaves it erased). Fails
/// with a message when the file cannot be read or has another size.
bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error);

/// Writes `bytes` to `path` through a temporary file, so that a failed write
/// never leaves a half-written file behind.
bool SaveMemoryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace zqsim

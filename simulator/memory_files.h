#pragma once
// The memories zqsim starts from and keeps between runs: EEPROM files of raw
// bytes, one per address, and the S-record files that zqtran writes, whose
// bytes go on an erased memory.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqsim {

/// No file zqsim reads comes near this size: the largest, an input file of
/// 16 MiB, takes some five hours to arrive at 9600 baud.
constexpr size_t kFileLimit = size_t{16} << 20;

/// Reads the whole of the regular file `path`. Fails with a message when it
/// cannot be opened or read (a folder, a device, a FIFO, an unreadable file, a
/// read error, more than kFileLimit bytes).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

/// What a memory file turned out to be.
enum class MemoryFileKind { Missing, Raw, SRecords };

/// True when `content` begins as an S-record file does: 'S' (or 's') and a digit.
bool LooksLikeSRecords(std::string_view content);

/// Puts the data bytes of the S-record text `text` on `bytes`, the memory from
/// address `base` up, leaving the others as they are. Fails with "NAME:LINE:
/// ..." on a record that is not well formed (hexadecimal digits, its count,
/// its checksum) and on a byte outside the memory. Blank lines and a closing
/// Ctrl-Z are passed over; S0, S5, S7, S8 and S9 records hold no bytes.
bool ReadSRecordImage(std::string_view text, const std::string& name, uint32_t base, std::span<uint8_t> bytes,
                      std::string& error);

/// Fills `bytes` (the memory from `base`) from `path`: an S-record file's bytes
/// on the memory as it is (erased), else a raw image of exactly its size. A
/// file that does not exist leaves the memory as it is and gives Missing, for
/// the caller to decide. Fails with a message when the file cannot be read or
/// holds neither.
bool LoadMemoryFile(const std::string& path, uint32_t base, std::span<uint8_t> bytes, MemoryFileKind& kind,
                    std::string& error);

/// A raw image only, for memories that have no address (a serial EEPROM):
/// fills `bytes` from `path` when it exists, else leaves them erased; fails
/// when the file cannot be read or has another size.
bool LoadMemoryFile(const std::string& path, std::span<uint8_t> bytes, std::string& error);

/// Writes `bytes` to `path` through a temporary file, so that a failed write
/// never leaves a half-written file behind.
bool SaveMemoryFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace zqsim

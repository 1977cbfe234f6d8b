#pragma once
// What zqdis reads: the bytes of a program at their addresses, from an
// S-record file, a boot image or a raw EEPROM file.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqdis {

constexpr uint32_t kMemorySize = 0x10000;

enum class Format : uint8_t { Auto, Rec, Boo, Bin };
/// Where a raw EEPROM file lies: the internal EEPROM (512 bytes at $B600)
/// or the board's external one (32 KiB at $8000); Unknown: by its size.
enum class RawPlace : uint8_t { Unknown, Internal, External };

struct Image {
  std::array<uint8_t, kMemorySize> bytes{};
  std::bitset<kMemorySize> present;
  std::optional<uint16_t> start;  // the S9 record's address
  Format format = Format::Auto;   // what the file was read as
  RawPlace place = RawPlace::Unknown;

  bool Has(uint32_t address) const { return address < kMemorySize && present[address]; }
  /// True when all `count` bytes from `address` are present (without wrapping).
  bool HasAll(uint32_t address, uint32_t count) const;
  void Put(uint16_t address, uint8_t value) {
    bytes[address] = value;
    present[address] = true;
  }
};

/// The format of `content` when none is forced: S-records when it starts
/// (after blank lines) with "S" and a digit, a boot image when it is $FF and
/// 256 bytes, else raw.
Format DetectFormat(std::string_view content);

/// Fills `image` from S-record text: S1 data at its addresses, the S9 start;
/// S0 and S5 are passed over. Fails naming the line of a bad record (a
/// character that is no hexadecimal digit, a wrong count or checksum, S2/S3).
bool ParseRecords(std::string_view text, Image& image, std::string& error);

/// Reads `content` as `format` (Auto: detected) into `image`; a raw file goes
/// to `place`, or by its size when Unknown. Detected, a text that is no
/// S-record file is refused, also at an EEPROM's size.
bool LoadImage(std::string_view content, Format format, RawPlace place, Image& image, std::string& error);

}  // namespace zqdis

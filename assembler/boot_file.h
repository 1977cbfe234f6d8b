#pragma once
// The boot file: the image that the chip's bootstrap loader takes, built from
// the S-record file that pass 2 has just written. The image is the byte 0xFF,
// the program bytes (zero bytes for addresses skipped forward) and zero padding
// up to the boot size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/console.h"

namespace zqtran {

enum class BootFileOutcome {
  Built,                // image written, report shown
  InvalidHexCharacter,  // a data line held a character that is no hex digit, or was malformed: boot file deleted
  WriteFailed,          // the S-record file could not be read, or the image could not be created or written
                        // completely: reported, nothing left behind
};

constexpr uint16_t kDefaultBootSize = 256;
/// Longer S-record lines are cut to this many characters before they are read.
constexpr size_t kBootLineLength = 133;

/// Where the image bytes go: the boot file, or memory in tests.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  virtual void Put(uint8_t byte) = 0;
  virtual void PutZeros(uint64_t count) = 0;
};

/// What the builder found in the S-record text.
struct BootImageCounts {
  bool valid = true;       // false after an invalid hex character or a malformed data line
  uint64_t codeSize = 0;   // program bytes including the gap bytes
  uint64_t bootSize = 0;   // the boot size, raised to the code size when the program is larger
  bool exceeded = false;   // the program was larger than the boot size asked for
  uint16_t firstAddress = 0;  // of the first data record: where the code was assembled to run
};

/// The byte of the two upper-case hex digits at 1-based `position` of `line`; -1 when
/// either character is no such digit or lies beyond the line.
int HexPairValue(std::string_view line, size_t position);

/// The boot file name: the S-record file name up to and including the first '.'
/// of its last path component, then "BOO" (".BOO" appended when there is no '.').
std::string BootFileName(std::string_view recordFileName);

/// Writes the whole image for the S-record text `records` to `image`: 0xFF, the program
/// bytes, the padding. Stops at the first invalid data line (counts.valid false); what was
/// written then is to be thrown away.
BootImageCounts WriteBootImage(std::string_view records, uint16_t bootSize, ImageWriter& image);

/// Reads the S-record file `recordFileName` (DOS-style, drive allowed), writes the
/// boot image beside it and shows the report lines (unless not `report`) or the
/// failure lines on `screen` from the cursor's row on; what it found goes to `counts`.
BootFileOutcome BuildBootFile(std::string_view recordFileName, uint16_t bootSize, zq::Console& screen,
                              BootImageCounts* counts = nullptr, bool report = true);

}  // namespace zqtran

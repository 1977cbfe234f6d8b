#pragma once
// The boot file: the image that the chip's bootstrap loader takes, built from
// the S-record file that pass 2 has just written.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/console.h"

namespace zqtran {

enum class BootFileOutcome {
  Built,                // image written, report shown
  InvalidHexCharacter,  // a data line held a character that is no hex digit: boot file deleted
  WriteFailed,          // the image could not be created or written completely: reported, deleted
};

/// The boot file name: the S-record file name up to and including its first '.'
/// (of the last path component), then "BOO".
std::string BootFileName(std::string_view recordFileName);

/// Reads the S-record file `recordFileName` (DOS-style, drive allowed), writes the
/// boot image beside it and shows the report lines from the cursor's row on.
BootFileOutcome BuildBootFile(std::string_view recordFileName, uint16_t bootSize, zq::Console& screen);

}  // namespace zqtran

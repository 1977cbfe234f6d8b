#pragma once
// The devices of --spi: "script=FILE", "shift" and "eeprom[=FILE]", each
// with "@PIN" for a select pin other than PD5 (/SS); the script files (the
// bytes a device answers and those it expects) and the serial EEPROM's
// contents, loaded and saved like the other EEPROM files.
#include <string>
#include <string_view>
#include <vector>

#include "chip/chip.h"

namespace zqsim {

struct SpiDeviceSpec {
  SpiDeviceKind kind = SpiDeviceKind::None;
  std::string file;
  int selectPin = kSlaveSelectPin;
};

/// One --spi value; false with the reason in `error`.
bool ParseSpiDeviceSpec(std::string_view text, SpiDeviceSpec& spec, std::string& error);

/// A script: hexadecimal bytes separated by blanks, each the byte answered,
/// or EXPECTED:ANSWER for a byte that must come in ("*" for any); "#"
/// starts a comment. False with "line N: what is wrong" in `error`.
bool ParseSpiScript(std::string_view text, SpiScript& script, std::string& error);

/// Puts the devices on the chip's bus with their files read; false with a message.
bool AttachSpiDevices(Chip& chip, const std::vector<SpiDeviceSpec>& specs, std::string& error);

/// Saves every serial EEPROM that has a file; false with a message.
bool SaveSpiEeproms(const Chip& chip, const std::vector<SpiDeviceSpec>& specs, std::string& error);

}  // namespace zqsim

/*
 * Turns --spi values into device specs, puts the devices on the chip's bus with their files read,
 * and writes the serial EEPROMs back. A spec is tied to its device by index alone, so attaching
 * and saving must be given the same vector in the same order. The parsers reset their output
 * first, and after a failure that output may be partly filled.
 */
#include "simulator/spi_files.h"

#include "chip/ports.h"
#include "simulator/memory_files.h"
#include "simulator/stimulus.h"

namespace zqsim {
namespace {

// Names are compared exactly as written here, so "SHIFT" is refused.
constexpr struct {
  std::string_view name;
  SpiDeviceKind kind;
  bool file;  // takes a file: 1 needs one, the EEPROM may go without
} kKinds[] = {{"script", SpiDeviceKind::Script, true},
              {"shift", SpiDeviceKind::ShiftRegister, false},
              {"eeprom", SpiDeviceKind::SerialEeprom, true}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "5A", "$5A" or "0x5A".
bool ParseHexByte(std::string_view text, uint16_t& value) {
  // One prefix at most comes off: "$0x5A" goes on as four characters and fails the length test.
  if (text.starts_with('$')) text.remove_prefix(1);
  else if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // One or two digits keep the value within a byte: "5A" gives 5, then 5 * 16 + 10 = 90.
  if (text.empty() || text.size() > 2) return false;
  value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return true;
}

// Splits at the first colon. A token without one is all answer, and "03:" fails because its answer
// half is empty.
bool ParseToken(std::string_view token, uint16_t& expected, uint8_t& answer) {
  expected = kAnyByte;
  std::string_view answerText = token;
  if (const size_t colon = token.find(':'); colon != std::string_view::npos) {
    const std::string_view expectedText = token.substr(0, colon);
    answerText = token.substr(colon + 1);
    if (expectedText != "*" && !ParseHexByte(expectedText, expected)) return false;
  }
  uint16_t value = 0;
  if (!ParseHexByte(answerText, value)) return false;
  answer = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

bool ParseSpiDeviceSpec(std::string_view text, SpiDeviceSpec& spec, std::string& error) {
  spec = SpiDeviceSpec{};
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view pin = text.substr(at + 1);
    spec.selectPin = PinByName(pin.data(), pin.size());
    // A select pin is an output of ports A to D.
    if (spec.selectPin < 0 || spec.selectPin >= 32) {
      error = "--spi: the select pin must be one of PA0 to PD7, not " + std::string(pin);
      return false;
    }
    text = text.substr(0, at);
  }
  // Without "=" eq is npos, and substr then takes the whole text as the kind.
  const size_t eq = text.find('=');
  const std::string_view kind = text.substr(0, eq);
  for (const auto& k : kKinds) {
    if (k.name != kind) continue;
    spec.kind = k.kind;
    if (eq != std::string_view::npos) spec.file = std::string(text.substr(eq + 1));
    // Tests for the "=" itself, so "shift=" with nothing after it is refused too.
    if (!k.file && eq != std::string_view::npos) {
      error = "--spi " + std::string(kind) + " takes no file";
      return false;
    }
    if (k.kind == SpiDeviceKind::Script && spec.file.empty()) {
      error = "--spi script needs a file: script=FILE";
      return false;
    }
    return true;
  }
  error = "--spi takes script=FILE, shift or eeprom[=FILE] (with @PIN for a select pin other than PD5), not " +
          std::string(text);
  return false;
}

bool ParseSpiScript(std::string_view text, SpiScript& script, std::string& error) {
  script = SpiScript{};
  uint64_t lineNumber = 0;
  for (std::string_view line; NextCommentedLine(text, line);) {
    // Counted before the tokens are looked at, so blank and comment lines keep the numbers in step
    // with the file.
    ++lineNumber;
    for (size_t at = 0; at < line.size();) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      const size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
      // Only blanks were left on the line.
      if (start == at) break;
      const std::string_view token = line.substr(start, at - start);
      uint16_t expected = 0;
      uint8_t answer = 0;
      if (!ParseToken(token, expected, answer)) {
        error = "line " + std::to_string(lineNumber) + ": bad byte " + std::string(token) +
                " (5A, or EXPECTED:ANSWER such as 03:FF or *:5A)";
        return false;
      }
      // Tested before storing: the last free slot can still be filled, and the byte after it is
      // the error.
      if (script.size == kScriptCapacity) {
        error = "line " + std::to_string(lineNumber) + ": more than " + std::to_string(kScriptCapacity) + " bytes";
        return false;
      }
      script.expected[script.size] = expected;
      script.answers[script.size++] = answer;
    }
  }
  return true;
}

bool AttachSpiDevices(Chip& chip, const std::vector<SpiDeviceSpec>& specs, std::string& error) {
  for (const SpiDeviceSpec& spec : specs) {
    // The device is added before its file is read, because the contents go straight into its own
    // storage. After a failure the devices added so far stay on the bus.
    SpiDevice* device = AddSpiDevice(chip, spec.kind, spec.selectPin);
    if (device == nullptr) {
      error = "at most " + std::to_string(kSpiDeviceCapacity) + " --spi devices";
      return false;
    }
    if (spec.file.empty()) continue;
    if (spec.kind == SpiDeviceKind::SerialEeprom) {
      if (!LoadMemoryFile(spec.file, device->eeprom.bytes, error)) return false;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(spec.file, bytes, error)) return false;
    std::string what;
    if (!ParseSpiScript(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), device->script,
                        what)) {
      error = spec.file + " " + what;
      return false;
    }
  }
  return true;
}

// A failed save does not stop the loop, so the other EEPROMs still get their turn.
bool SaveSpiEeproms(const Chip& chip, const std::vector<SpiDeviceSpec>& specs, std::string& error) {
  bool ok = true;
  // Bounded by both counts, since the bus may hold fewer devices than there are specs.
  for (size_t i = 0; i < specs.size() && i < chip.spiBus.count; ++i)
    if (specs[i].kind == SpiDeviceKind::SerialEeprom && !specs[i].file.empty() &&
        !SaveMemoryFile(specs[i].file, chip.spiBus.devices[i].eeprom.bytes, error))
      ok = false;
  return ok;
}

}  // namespace zqsim

// The --spi values, the script files with their errors, and the serial
// EEPROM's file read at the start and saved at the end.
#include "simulator/spi_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "chip/test_support.h"
#include "simulator/memory_files.h"

namespace zqsim {
namespace {

// Pins number eight to a port from PA0 = 0, so PB0 is 8 and PD5, the default, is 3 * 8 + 5 = 29.
// PE0 would be 32, the first one refused.
TEST(SpiFiles, DeviceSpecs) {
  struct Case {
    const char* text;
    SpiDeviceKind kind;
    const char* file;
    int pin;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"shift", SpiDeviceKind::ShiftRegister, "", 29, nullptr},
      {"shift@PB0", SpiDeviceKind::ShiftRegister, "", 8, nullptr},
      {"script=S.TXT", SpiDeviceKind::Script, "S.TXT", 29, nullptr},
      {"eeprom", SpiDeviceKind::SerialEeprom, "", 29, nullptr},
      {"eeprom=A@B.BIN@pa6", SpiDeviceKind::SerialEeprom, "A@B.BIN", 6, nullptr},
      {"script", SpiDeviceKind::None, "", 0, "--spi script needs a file: script=FILE"},
      {"shift=X", SpiDeviceKind::None, "", 0, "--spi shift takes no file"},
      {"shift@PE0", SpiDeviceKind::None, "", 0, "--spi: the select pin must be one of PA0 to PD7, not PE0"},
      {"printer", SpiDeviceKind::None, "", 0,
       "--spi takes script=FILE, shift or eeprom[=FILE] (with @PIN for a select pin other than PD5), not printer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpiDeviceSpec spec;
    std::string error;
    EXPECT_EQ(ParseSpiDeviceSpec(c.text, spec, error), c.error == nullptr);
    // For a refused value only the message counts; the spec may be half filled.
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.file, c.file);
    EXPECT_EQ(spec.selectPin, c.pin);
  }
}

TEST(SpiFiles, Scripts) {
  SpiScript script;
  std::string error;
  // Covers a CRLF line end, both hex cases, the wildcard, both prefixes and a comment after bytes.
  // The comment line adds no entry, which leaves five.
  ASSERT_TRUE(ParseSpiScript("# a sensor\r\n03:FF 00:ff\n*:5A $12 0x34  # two answers\n", script, error)) << error;
  ASSERT_EQ(script.size, 5);
  EXPECT_EQ(script.expected[0], 0x03);
  EXPECT_EQ(script.answers[1], 0xFF);
  EXPECT_EQ(script.expected[2], kAnyByte);
  EXPECT_EQ(script.answers[2], 0x5A);
  // "$12" has no colon, so it answers whatever byte comes in.
  EXPECT_EQ(script.expected[3], kAnyByte);
  EXPECT_EQ(script.answers[4], 0x34);
  // The good first line of "12\n123" shows that the message names the line of the bad byte and not
  // the first one.
  const std::pair<const char*, const char*> bad[] = {
      {"12\n123", "line 2: bad byte 123 (5A, or EXPECTED:ANSWER such as 03:FF or *:5A)"},
      {"GG", "line 1: bad byte GG (5A, or EXPECTED:ANSWER such as 03:FF or *:5A)"},
      {"03:", "line 1: bad byte 03: (5A, or EXPECTED:ANSWER such as 03:FF or *:5A)"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(ParseSpiScript(text, script, error));
    EXPECT_EQ(error, message);
  }
  std::string full;
  for (size_t i = 0; i <= kScriptCapacity; ++i) full += "00 ";
  EXPECT_FALSE(ParseSpiScript(full, script, error));
  EXPECT_EQ(error, "line 1: more than 2048 bytes");
}

class SpiEepromFile : public testing::ScratchFolder {};

TEST_F(SpiEepromFile, IsReadAtTheStartAndSavedAtTheEnd) {
  const std::string path = folder_ + "/SERIAL.BIN";
  // The full size is needed here, as a file of another size is refused on loading.
  std::vector<uint8_t> bytes(kSerialEepromSize, 0xFF);
  bytes[7] = 0x42;
  std::string error;
  ASSERT_TRUE(SaveMemoryFile(path, bytes, error));
  auto chip = testing::ExpandedApplication({0x20, 0xFE});
  // The shift register comes first so that the EEPROM sits at index 1: loading and saving must
  // both pair spec and device by position.
  const std::vector<SpiDeviceSpec> specs = {{SpiDeviceKind::ShiftRegister, "", 8},
                                            {SpiDeviceKind::SerialEeprom, path, 29}};
  ASSERT_TRUE(AttachSpiDevices(*chip, specs, error)) << error;
  EXPECT_EQ(chip->spiBus.count, 2);
  EXPECT_EQ(chip->spiBus.devices[1].eeprom.bytes[7], 0x42);
  // Changes the chip's copy only; finding 0x43 in the file afterwards proves that the save wrote
  // it.
  chip->spiBus.devices[1].eeprom.bytes[8] = 0x43;
  ASSERT_TRUE(SaveSpiEeproms(*chip, specs, error));
  std::vector<uint8_t> saved;
  ASSERT_TRUE(ReadFileBytes(path, saved, error));
  EXPECT_EQ(saved[8], 0x43);
  // A file of another size is refused.
  std::ofstream(folder_ + "/SHORT.BIN") << "abc";
  auto other = testing::ExpandedApplication({0x20, 0xFE});
  EXPECT_FALSE(AttachSpiDevices(*other, {{SpiDeviceKind::SerialEeprom, folder_ + "/SHORT.BIN", 29}}, error));
  // Fails on reading, since nothing in this test creates NONE.TXT.
  EXPECT_FALSE(AttachSpiDevices(*other, {{SpiDeviceKind::Script, folder_ + "/NONE.TXT", 29}}, error));
}

}  // namespace
}  // namespace zqsim

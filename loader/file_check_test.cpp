// The check of a download file before a script sends it: the characters that
// go over the line, and the first fault of every kind with its line.
#include "loader/file_check.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

constexpr char kGood[] = "S0030000FC\r\nS105B600A5C0DF\r\n  S104B6021231,S5030001FB\r\nS9030000FC\r\n";

TEST(FileCheck, TheRecordsGoOutBackToBack) {
  CheckedFile file;
  std::string error;
  ASSERT_TRUE(CheckDownloadText("P.REC", kGood, Memory::Internal, file, error)) << error;
  EXPECT_EQ(file.Characters, "S0030000FCS105B600A5C0DFS104B6021231S5030001FBS9030000FC");
  EXPECT_EQ(file.RecordEnds, (std::vector<size_t>{10, 24, 36, 46, 56}));
  EXPECT_EQ(file.DataBytes, 3u);
  EXPECT_TRUE(file.HasEndRecord);
}

TEST(FileCheck, LineFeedsAloneAndTheEndMarkAreTaken) {
  CheckedFile file;
  std::string error;
  EXPECT_TRUE(CheckDownloadText("P.REC", "S104B6021231\nS9030000FC\n\x1Anot sent", Memory::Internal, file, error))
      << error;
  EXPECT_EQ(file.Characters, "S104B6021231S9030000FC");
}

TEST(FileCheck, TheFirstFaultIsNamedWithItsLine) {
  struct Case {
    const char* text;
    Memory memory;
    const char* error;
  };
  const Case kCases[] = {
      {"S104B6021231\r\nHELLO\r\n", Memory::Internal,
       "P.REC:2: not an S-record file ('H' where a record begins with S)"},
      // A listing starts with a form feed.
      {"\f\r\nMZQ4729 Absolute Assembler\r\n", Memory::Internal,
       "P.REC:1: not an S-record file (byte $0C where a record begins with S)"},
      {"S104B6021231,  X\r\n", Memory::Internal, "P.REC:1: not an S-record file ('X' where a record begins with S)"},
      {"s104B6021231\r\n", Memory::Internal, "P.REC:1: the record begins with a lower-case s: the boot program takes only S"},
      {"S104B6021231 \r\n", Memory::Internal, "P.REC:1: a blank where an upper-case hexadecimal digit belongs"},
      {"S104b6021233\r\n", Memory::Internal, "P.REC:1: 'b' where an upper-case hexadecimal digit belongs"},
      {"S104B602123\r\n", Memory::Internal, "P.REC:1: the record ends in half a byte"},
      {"S105B6021233\r\n", Memory::Internal, "P.REC:1: the count says 5 bytes, the record has 4"},
      {"S104B6021234\r\n", Memory::Internal, "P.REC:1: checksum $34, should be $31"},
      {"S102B647\r\n", Memory::Internal, "P.REC:1: the count 2 leaves no room for an address and a checksum"},
      {"S2050000001234\r\n", Memory::Internal,
       "P.REC:1: S2 records are not programmed by the boot program (S1 carries the data)"},
      {"SX\r\n", Memory::Internal, "P.REC:1: SX is no record type"},
      {"S\r\n", Memory::Internal, "P.REC:1: the record is cut short"},
      {"S105B7FF1234FE\r\n", Memory::Internal,
       "P.REC:1: data byte at $B800 outside the internal EEPROM ($B600-$B7FF)"},
      {"S10480001269\r\nS104B5FF1235\r\n", Memory::Internal,
       "P.REC:1: data byte at $8000 outside the internal EEPROM ($B600-$B7FF)"},
      {"S10480001269\r\nS104B600123\r\n", Memory::External, "P.REC:2: the record ends in half a byte"},
      {"S104B6001233\r\n", Memory::External,
       "P.REC:1: data byte at $B600 outside the external EEPROM ($8000-$FFFF without $B600-$B7FF)"},
      {"S105FFFF1234B6\r\n", Memory::External,
       "P.REC:1: data byte at $0000 outside the external EEPROM ($8000-$FFFF without $B600-$B7FF)"},
      {"S9030000FC\r\nS104B6021231\r\n", Memory::Internal,
       "P.REC:2: a record after the end record (the boot program waits for a handshake there)"},
      {"S0030000FC\r\nS9030000FC\r\n", Memory::Internal, "P.REC:2: no data record (S1) in the file"},
      {"", Memory::Internal, "P.REC:0: no data record (S1) in the file"},
  };
  for (const Case& c : kCases) {
    CheckedFile file;
    std::string error;
    EXPECT_FALSE(CheckDownloadText("P.REC", c.text, c.memory, file, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(FileCheck, TheExternalEepromTakesEverythingAbove8000ButTheInternal) {
  CheckedFile file;
  std::string error;
  EXPECT_TRUE(CheckDownloadText("P.REC", "S10480001269\r\nS104B5FF1235\r\nS104B8001231\r\nS104FFFF12EB\r\n",
                                Memory::External, file, error))
      << error;
  EXPECT_EQ(file.DataBytes, 4u);
}

// The characters as the dialogue sends them (no line ends), read as the boot program reads them.
TEST(BootProgramReading, FindsAnS1RecordOnlyWhereTheBootProgramTakesOneToItsEnd) {
  struct Case {
    std::string characters;
    bool found;
  };
  const Case kCases[] = {
      {"S1030000FC", true},
      {"* comment S104B600CC2F", true},         // skipped before the record
      {"S1AB S1030000FC", true},                // an S abandons the record and starts the next
      {"S104B600CC", false},                    // the checksum missing
      {"S102000F", false},                      // no room for an address
      {"S1030000fc", false},                    // upper-case digits only
      {"S0030000FCS1030000FC", true},           // after a header
      {"S9030000FCS1030000FC", false},          // after an end record a handshake is awaited
      {"S9030000FC\rIS1030000FC", true},        // ... and taken
      {"S1", false},
      {"S100" + std::string(512, '0'), true},   // a count of 0 runs round to 256 pairs
      {"S100" + std::string(510, '0'), false},
  };
  for (const Case& c : kCases) {
    BootProgramReading reading;
    for (char ch : c.characters) reading.Take(ch);
    EXPECT_EQ(reading.FoundDataRecord(), c.found) << c.characters;
  }
}

}  // namespace
}  // namespace zq

/*
 * Tests the serial number code with small S record texts, a file in a temporary directory and two
 * threads. The record texts go through the download check first, so the patching gets input in the
 * form it expects, and a patched result goes back through that check. Several error messages are
 * compared in full, so changing their wording breaks a test.
 */
#include "loader/serial_number.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>

namespace zq {
namespace {

// A text that fails the check is reported but doesn't stop the test, which goes on with whatever
// `file` then holds.
CheckedFile Checked(const std::string& text, Memory memory = Memory::Internal) {
  CheckedFile file;
  std::string error;
  EXPECT_TRUE(CheckDownloadText("T.REC", text, memory, file, error)) << error;
  return file;
}

TEST(SerialNumber, TheOptionsValue) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t address;
    int width;
    bool hasFirst;
    uint64_t first;
  };
  // The last value that fits two bytes and the first that doesn't stand side by side; 1B7FE is one
  // digit too long for a 16-bit address.
  const Case kCases[] = {
      {"$B7FE=1000", true, 0xB7FE, 2, true, 1000},
      {"0xB7FC=$10,4", true, 0xB7FC, 4, true, 16},
      {"B7FC,4", true, 0xB7FC, 4, false, 0},
      {"B7FE=65535", true, 0xB7FE, 2, true, 65535},
      {"B7FE=65536", false, 0, 0, false, 0},
      {"B7FE=1,3", false, 0, 0, false, 0},
      {"=5", false, 0, 0, false, 0},
      {"B7FE=x", false, 0, 0, false, 0},
      {"1B7FE=1", false, 0, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SerialSpec spec;
    std::string error;
    EXPECT_EQ(ParseSerialSpec(c.text, spec, error), c.ok) << c.text;
    // For refused values the zeros in the table are not compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(spec.Address, c.address) << c.text;
    EXPECT_EQ(spec.Width, c.width) << c.text;
    EXPECT_EQ(spec.HasFirst, c.hasFirst) << c.text;
    EXPECT_EQ(spec.First, c.first) << c.text;
  }
}

TEST(SerialNumber, ItsBytesLieInTheEepromAndClearOfTheData) {
  // The count 07 covers two address bytes, four data bytes and the checksum, so the data takes up
  // $B600 to $B603 and $B604 is the first address after it.
  CheckedFile file = Checked("S107B6001122334498\r\nS9030000FC\r\n");
  struct Case {
    uint16_t address;
    int width;
    bool overwrite;
    const char* error;
  };
  const Case kCases[] = {
      {0xB7FE, 2, false, ""},
      {0xB604, 4, false, ""},
      {0xB7FE, 4, false, "romput: the serial number at $B7FE-$B801 lies outside the internal EEPROM ($B600-$B7FF)"},
      {0xB602, 2, false,
       "romput: the serial number at $B602-$B603 overlaps the file's data at $B602 (--serial-overwrite replaces it)"},
      {0xB602, 2, true, ""},
  };
  for (const Case& c : kCases) {
    SerialSpec spec;
    spec.Given = true;
    spec.Address = c.address;
    spec.Width = c.width;
    std::string error;
    // An empty expected text stands for a place that is accepted.
    EXPECT_EQ(CheckSerialPlace(spec, Memory::Internal, file, c.overwrite, error), *c.error == '\0');
    EXPECT_EQ(error, c.error);
  }
}

TEST(SerialNumber, ThePatchedFileHoldsTheNumberHighByteFirst) {
  CheckedFile file = Checked("S0030000FC\r\nS107B6001122334498\r\nS9030000FC\r\n");
  SerialSpec spec;
  spec.Given = true;
  spec.Address = 0xB602;
  spec.Width = 4;
  // Two bytes replace the file's, with the checksum made anew; two more in a record before S9.
  CheckedFile patched = WithSerialNumber(file, spec, 0x0A0B0C0D);
  // The second record's bytes before its checksum add up to $105; the complement of $05 is $FA.
  EXPECT_EQ(patched.Characters, "S0030000FC" "S107B60011220A0BFA" "S105B6040C0D27" "S9030000FC");
  EXPECT_EQ(patched.RecordEnds, (std::vector<size_t>{10, 28, 42, 52}));
  // Four bytes of the file plus the two that no record held.
  EXPECT_EQ(patched.DataBytes, 6u);
  std::string error, lines;
  // The records are joined without line ends, so these go back in before the text is checked
  // again.
  for (size_t start = 0; size_t end : patched.RecordEnds) {
    lines += patched.Characters.substr(start, end - start) + "\r\n";
    start = end;
  }
  CheckedFile again;
  EXPECT_TRUE(CheckDownloadText("P.REC", lines, Memory::Internal, again, error)) << error;
}

TEST(SerialNumber, TheFileIsReadAndAdvanced) {
  // mkdtemp writes the name into this array, so it can't be a constant.
  char pattern[] = "/tmp/serial-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/NEXT";
  SerialSpec spec;
  spec.Given = true;
  std::string error;
  uint64_t next = 0;
  EXPECT_FALSE(TakeSerialNumbers(path, spec, 1, next, error));
  EXPECT_EQ(error,
            "the serial file " + path + ": No such file or directory; give the first with --serial ADDR=FIRST");
  EXPECT_FALSE(std::filesystem::exists(path));  // only FIRST starts a file
  spec.HasFirst = true;
  spec.First = 500;
  // Three from 500 are 500 to 502, which leaves 503 in the file.
  ASSERT_TRUE(TakeSerialNumbers(path, spec, 3, next, error)) << error;
  EXPECT_EQ(next, 500u);
  spec.First = 1;  // the file's number wins over FIRST
  ASSERT_TRUE(TakeSerialNumbers(path, spec, 0, next, error)) << error;
  EXPECT_EQ(next, 503u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "503\n");
  std::ofstream(path) << "65535\n";
  EXPECT_FALSE(TakeSerialNumbers(path, spec, 2, next, error));
  EXPECT_EQ(error, "the serial file " + path + ": 2 serial numbers from 65535 do not fit in 2 bytes");
  // This is what a run that took 65535 leaves behind; asking with `take` 0 is refused as well.
  std::ofstream(path) << "65536\n";
  EXPECT_FALSE(TakeSerialNumbers(path, spec, 0, next, error));
  EXPECT_EQ(error, "the serial file " + path + ": the next number, 65536, does not fit in 2 bytes");
  std::ofstream(path) << "twelve\n";
  EXPECT_FALSE(TakeSerialNumbers(path, spec, 1, next, error));
  std::system(("rm -rf " + std::string(pattern)).c_str());
}

TEST(SerialNumber, NumbersGoInPortOrderToTheBoardsThatCameUp) {
  SerialSpec spec;
  spec.Given = true;
  spec.HasFirst = true;
  spec.First = 7;
  SerialAssigner assigner(spec, "", 3);
  assigner.Leave(1);  // never came up
  uint64_t third = 0, first = 0;
  std::string error;
  // Take(0) blocks until board 2 is ready too, so the second Take needs a thread of its own.
  // Whichever comes first, board 0 gets 7 and board 2 gets 8.
  std::thread late([&] { EXPECT_TRUE(assigner.Take(2, third, error)); });
  EXPECT_TRUE(assigner.Take(0, first, error));
  late.join();
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(third, 8u);
  uint64_t none = 0;
  EXPECT_FALSE(assigner.NumberOf(1, none));
}

}  // namespace
}  // namespace zq

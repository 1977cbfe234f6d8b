/*
 * Tests the building of a boot image from an S-record file at three depths. The BootFileTest
 * fixture runs BuildBootFile on real files in a scratch folder and compares the outcome, the exact
 * screen text and the bytes on disk. BootFileName is tested as a plain mapping of names, and
 * WriteBootImage runs on text in memory through StringImage, so malformed lines and extreme sizes
 * need no files. Record names carry a drive prefix, which the tests strip or leave out whenever
 * they open a file themselves.
 */
#include "assembler/boot_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/image_bytes.h"

namespace zqtran {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ZQ_SOURCE_DIR) / "tests" / "bootfile";

using namespace zq::test_images;

// Builds the expected report independently of the code under test. Each number is padded to at
// least five columns, so 37 appears as three blanks and the two digits.
std::string Report(const std::string& bootName, int fileSize, int codeSize, int padSize) {
  char text[256];
  std::snprintf(text, sizeof text, "Boot file:  %s\nFile size:%5d bytes\nCode size:%5d bytes\nPad size :%5d bytes\n",
                bootName.c_str(), fileSize, codeSize, padSize);
  return text;
}

// Keeps the image in memory, so a test can look at its size without a file; PutZeros appends the
// whole run in one step.
class StringImage : public ImageWriter {
 public:
  void Put(uint8_t byte) override { bytes.push_back(static_cast<char>(byte)); }
  void PutZeros(uint64_t count) override { bytes.append(count, '\0'); }
  std::string bytes;
};

// A scratch folder of its own for every test; the builder writes beside the S-record file.
class BootFileTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
  // scratch_ can take it only after the call.
  void SetUp() override {
    char pattern[] = "/tmp/boot_file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Copies a fixture in and names it as the driver does, with the drive in front.
  std::string Place(const std::string& fixture, const std::string& as) {
    // copy_file throws when the target exists, so within one test each target name can be placed
    // only once.
    fs::copy_file(kFixtures / fixture, scratch_ / as);
    return "C:" + (scratch_ / as).string();
  }
  // Uses a console that is not a terminal, so lines end in a plain newline. The flush comes before
  // the return because the tests compare screen_ right afterwards.
  BootFileOutcome Build(const std::string& recordName, uint16_t bootSize) {
    zq::Console screen(&screen_, false);
    BootFileOutcome outcome = BuildBootFile(recordName, bootSize, screen);
    screen.Flush();
    return outcome;
  }

  fs::path scratch_;
  std::string screen_;
};

struct WholeFileCase {
  const char* fixture;
  uint16_t bootSize;
  std::string image;
  const char* warning;  // the line before the report, or ""
  // In each row fileSize is codeSize + padSize + 1: 37 + 219 + 1 = 257, and for the oversized
  // BIG200.REC 200 + 0 + 1 = 201.
  int fileSize, codeSize, padSize;
};

TEST_F(BootFileTest, WholeFiles) {
  const WholeFileCase kCases[] = {
      {"PROG37.REC", 256, Image({Ascending(1, 37), Zeros(219)}), "", 257, 37, 219},
      {"LINEFEED.REC", 256, Image({Ascending(1, 37), Zeros(219)}), "", 257, 37, 219},
      // A forward gap between records is filled with zeros and counted as code.
      {"GAP.REC", 256, Image({Ascending(1, 16), Zeros(16), Bytes({0xA1, 0xA2, 0xA3, 0xA4}), Zeros(220)}), "", 257, 36, 220},
      {"ENDGAP.REC", 256, Image({Ascending(0x11, 5), Zeros(3), Zeros(248)}), "", 257, 8, 248},
      {"ENDSAME.REC", 256, Image({Ascending(0x11, 5), Zeros(251)}), "", 257, 5, 251},
      {"EXACT.REC", 256, Image({Ascending(0, 256)}), "", 257, 256, 0},
      {"BIG200.REC", 128, Image({Ascending(0, 200)}), "** Warning ** Binary code exceeds  128 bytes\n", 201, 200, 0},
      {"SKIP.REC", 256, Image({Bytes({0xC1, 0xC2, 0xC3}), Zeros(253)}), "", 257, 3, 253},
      // Addresses compare unsigned: the gap across 0x8000 is kept.
      {"CROSS.REC", 256, Image({Ascending(1, 16), Zeros(16), Bytes({0xA1, 0xA2, 0xA3, 0xA4}), Zeros(220)}), "", 257, 36, 220},
      // Over the top of memory and on at 0000, ended by the first address: no gap anywhere.
      {"WRAP.REC", 256, Image({Ascending(1, 16), Bytes({0xA1, 0xA2, 0xA3, 0xA4}), Zeros(236)}), "", 257, 20, 236},
  };
  for (const WholeFileCase& c : kCases) {
    SCOPED_TRACE(c.fixture);
    // Cleared so that the comparison below sees the output of this case alone, as all the cases
    // share one fixture object.
    screen_.clear();
    std::string recordName = Place(c.fixture, c.fixture);
    ASSERT_EQ(Build(recordName, c.bootSize), BootFileOutcome::Built);
    std::string bootName = BootFileName(recordName);
    EXPECT_EQ(screen_, c.warning + Report(bootName, c.fileSize, c.codeSize, c.padSize));
    // The first two characters are the drive "C:", which is no part of the path on disk.
    std::string image = ReadFile(bootName.substr(2));
    EXPECT_EQ(image.size(), static_cast<size_t>(c.fileSize));
    EXPECT_EQ(image, c.image);
  }
}

TEST_F(BootFileTest, LowerCaseDigitDeletesTheBootFile) {
  std::string recordName = Place("LOWER.REC", "LOWER.REC");
  std::string bootPath = (scratch_ / "LOWER.BOO").string();
  // The older image makes the deletion visible: without it, a builder that merely stopped early
  // would pass too. The temporary stream closes at the end of the statement, before the build
  // starts.
  std::ofstream(bootPath) << "an older image";
  EXPECT_EQ(Build(recordName, 256), BootFileOutcome::InvalidHexCharacter);
  EXPECT_EQ(screen_, "Invalid hex character in S record file\nC:" + bootPath + " not created\n");
  EXPECT_FALSE(fs::exists(bootPath));
}

TEST_F(BootFileTest, RecordFileFoundWithoutRegardToCase) {
  // The file on disk has a lower-case name while the request below is in upper case, so on a
  // case-sensitive file system an exact lookup would miss it.
  fs::copy_file(kFixtures / "PROG37.REC", scratch_ / "prog37.rec");
  std::string recordName = "C:" + (scratch_ / "PROG37.REC").string();
  ASSERT_EQ(Build(recordName, 256), BootFileOutcome::Built);
  // The boot file is created under exactly the derived name.
  EXPECT_EQ(ReadFile(scratch_ / "PROG37.BOO"), Image({Ascending(1, 37), Zeros(219)}));
}

// An input that cannot be opened gives the same WriteFailed outcome as a failing output; only the
// file named on the screen tells them apart. The stale boot file has to go here as well.
TEST_F(BootFileTest, MissingRecordFileIsReported) {
  std::string recordName = "C:" + (scratch_ / "NONE.REC").string();
  std::ofstream(scratch_ / "NONE.BOO") << "an older image";
  EXPECT_EQ(Build(recordName, 256), BootFileOutcome::WriteFailed);
  EXPECT_EQ(screen_, "Can't open file " + recordName + "\nC:" + (scratch_ / "NONE.BOO").string() + " not created\n");
  EXPECT_FALSE(fs::exists(scratch_ / "NONE.BOO"));
}

TEST_F(BootFileTest, BootFileThatCannotBeCreatedIsReported) {
  std::string recordName = Place("PROG37.REC", "PROG37.REC");
  // A directory under the boot file's name makes its creation fail whatever the permissions are,
  // even for a privileged user.
  fs::create_directory(scratch_ / "PROG37.BOO");
  std::string bootName = "C:" + (scratch_ / "PROG37.BOO").string();
  EXPECT_EQ(Build(recordName, 256), BootFileOutcome::WriteFailed);
  EXPECT_EQ(screen_, "Can't open file " + bootName + "\n" + bootName + " not created\n");
}

TEST_F(BootFileTest, FullDiskIsReportedAndNothingClaimsSuccess) {
  std::string recordName = Place("PROG37.REC", "PROG37.REC");
  // On Linux /dev/full can be opened but every write to it fails for lack of space, which imitates
  // a full disk. The clean-up must remove the link and leave the device it points to, as the last
  // two checks confirm.
  fs::create_symlink("/dev/full", scratch_ / "PROG37.BOO");
  std::string bootName = "C:" + (scratch_ / "PROG37.BOO").string();
  EXPECT_EQ(Build(recordName, 256), BootFileOutcome::WriteFailed);
  EXPECT_EQ(screen_, "Disc overflow writing boot file\n" + bootName + " not created\n");
  EXPECT_FALSE(fs::is_symlink(scratch_ / "PROG37.BOO"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(BootFileTest, ReportOnTheTerminalEndsEachLineAsTheScreenDoes) {
  std::string recordName = Place("ENDSAME.REC", "ENDSAME.REC");
  zq::Console screen(&screen_, true);
  ASSERT_EQ(BuildBootFile(recordName, 256, screen), BootFileOutcome::Built);
  screen.Flush();
  std::string expected = Report(BootFileName(recordName), 257, 5, 251);
  // The search resumes at + 2, past the inserted pair. From at + 1 it would find the same newline
  // again and the loop would never end.
  for (size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 2)) {
    expected.replace(at, 1, "\r\n");
  }
  EXPECT_EQ(screen_, expected);
}

// Everything from the first dot of the file name is replaced, so A.B.REC becomes A.BOO, while dots
// in folder names such as v1.2 do not count. A name without a dot simply gets the extension added.
TEST(BootFileName, TakesTheFirstDotOfTheLastComponent) {
  struct Case {
    const char* record;
    const char* boot;
  };
  constexpr Case kCases[] = {
      {"C:PROG.REC", "C:PROG.BOO"},
      {"A:prog.REC", "A:prog.BOO"},
      {"C:../src/prog.REC", "C:../src/prog.BOO"},
      {"C:./v1.2/PROG.REC", "C:./v1.2/PROG.BOO"},
      {"C:A.B.REC", "C:A.BOO"},
      {"C:PROG", "C:PROG.BOO"},
  };
  for (const Case& c : kCases) EXPECT_EQ(BootFileName(c.record), c.boot) << c.record;
}

// Data lines that the assembler never writes: rejected as invalid, whatever else they hold.
TEST(WriteBootImage, RejectsMalformedDataLines) {
  const char* const kLines[] = {
      "S1",                                  // no count at all
      "S9",                                  //
      "S1020000FD",                          // count below 3
      "S9000000FF",                          //
      "S105000011",                          // shorter than the count requires
      "S1050000AABB",                        // the checksum missing
      "S1G50000AABBCC",                      // not a digit in the count
      "S10500X0AABBCC",                      // nor in the address
      "S1050000AAbBCC",                      // a lower-case digit
      "S1050000AA BCC",                      //
  };
  for (const char* line : kLines) {
    StringImage image;
    // The tested line stands between a well-formed header and end record, so it alone can make the
    // text invalid.
    std::string text = std::string("S00B00002020202020202020F4\r\n") + line + "\r\nS9030000FC\r\n";
    EXPECT_FALSE(WriteBootImage(text, 256, image).valid) << line;
  }
  // A line is cut to 133 characters before it is read, so a count of 0x41 never fits.
  std::string longLine = "S1410000" + std::string(2 * 0x3E + 2, 'A');
  // A count of 0x41 covers 65 bytes: two of address, 0x3E of data and one checksum. With the four
  // leading characters that is 4 + 130 = 134, one more than the cut leaves.
  ASSERT_EQ(longLine.size(), 134u);
  StringImage image;
  EXPECT_FALSE(WriteBootImage(longLine, 256, image).valid);
  StringImage fits;
  // A count of 0x40 needs 4 + 128 = 132 characters, which the cut line still holds. The
  // replacement changes longLine itself, so this check has to follow the one for 0x41.
  EXPECT_TRUE(WriteBootImage(longLine.replace(2, 2, "40"), 256, fits).valid);
}

// Sizes from 0x8000 up would turn negative in a signed 16-bit number and the padding would be
// lost. The record holds two data bytes, so a boot size of 0 is exceeded and the file has 2 + 1 =
// 3 bytes.
TEST(WriteBootImage, LargeBootSizesAreNotNegative) {
  struct Case {
    uint16_t bootSize;
    uint64_t fileSize;
  };
  constexpr Case kCases[] = {{0x8000, 0x8001}, {0xFFFF, 0x10000}, {0, 3}};
  for (const Case& c : kCases) {
    StringImage image;
    BootImageCounts counts = WriteBootImage("S1050000AABB00\r\n", c.bootSize, image);
    EXPECT_EQ(image.bytes.size(), c.fileSize) << c.bootSize;
    // The reported bootSize is raised to the code size when the code is larger: for a requested 0
    // it has to be 2.
    EXPECT_EQ(counts.bootSize + 1, c.fileSize);
    EXPECT_EQ(counts.exceeded, c.bootSize < 2);
  }
}

}  // namespace
}  // namespace zqtran

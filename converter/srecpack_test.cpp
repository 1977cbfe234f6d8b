#include "converter/srecpack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_names.h"
#include "tests/support/image_bytes.h"

namespace srecpack {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ZQ_FIXTURE_DIR;

using namespace zq::test_images;

const std::string kProg37Image = Image({Ascending(1, 37), Zeros(219)});

TEST(NibbleValue, DigitsOfEitherCaseAndZeroForAllElse) {
  struct Case {
    int character;
    int value;
  };
  constexpr Case kCases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                             {'G', 0}, {'g', 0},  {' ', 0},  {'\r', 0}, {0xFF, 0}, {kEndOfFile, 0}};
  for (const Case& c : kCases) EXPECT_EQ(NibbleValue(c.character), c.value) << c.character;
}

TEST(ConvertRecords, FixtureImages) {
  struct Case {
    const char* fixture;
    std::string image;
  };
  const Case kCases[] = {
      {"PROG37.REC", kProg37Image},
      {"LINEFEED.REC", kProg37Image},
      {"LOWER.REC", kProg37Image},
      // Addresses are not used: no gap bytes.
      {"TWOADDR.REC", Image({Ascending(1, 8), Zeros(248)})},
      {"BIG300.REC", Image({Ascending(0, 300)})},
      // Longer addresses are skipped by their count like any other record.
      {"S2S3.REC", Image({Bytes({0x11, 0x22, 0x33, 0x44}), Zeros(252)})},
      // The end of the file inside a record reads as zero digits.
      {"TRUNC.REC", Image({Bytes({0x11, 0x22, 0xAA, 0xBB, 0x00, 0x00}), Zeros(250)})},
      // A count below 3 is an empty record and takes nothing back from the total.
      {"SHORTCNT.REC", Image({Bytes({0x11, 0x22}), Zeros(254)})},
  };
  for (const Case& c : kCases) {
    uint64_t total = 0;
    std::optional<std::string> image = ConvertRecords(ReadFile(kFixtures / c.fixture), &total);
    EXPECT_EQ(image, c.image) << c.fixture;
  }
}

TEST(ConvertRecords, StreamCases) {
  struct Case {
    const char* text;
    std::string image;
  };
  const Case kCases[] = {
      {"", Image({Zeros(256)})},
      {"S1050000ZZ1100\r\n", Image({Bytes({0x00, 0x11}), Zeros(254)})},  // no digit counts as 0
      {"s1050000aabb00\r\n", Image({Bytes({0xAA, 0xBB}), Zeros(254)})},
      {"\r\n\r\nS1040000CC00\n\nS1040001DD00", Image({Bytes({0xCC, 0xDD}), Zeros(254)})},
      // Blank lines, blanks behind a checksum and a closing Ctrl-Z are no records.
      {"S1040000CC00  \r\n \t\r\nS1040001DD00\t\r\n\x1A\r\n\x1A", Image({Bytes({0xCC, 0xDD}), Zeros(254)})},
      {"S9030000FC\r\nS1", Image({Zeros(256)})},
  };
  for (const Case& c : kCases) EXPECT_EQ(ConvertRecords(c.text), c.image) << c.text;
}

TEST(DerivedDestination, LastThreeCharactersBecomeBoo) {
  EXPECT_EQ(DerivedDestination("PROG.REC"), "PROG.boo");
  EXPECT_EQ(DerivedDestination("PROG.S19"), "PROG.boo");
  EXPECT_EQ(DerivedDestination("PROG"), "Pboo");
  EXPECT_EQ(DerivedDestination("dir/x.rec"), "dir/x.boo");
}

// The real program, run in a scratch folder of its own.
class SrecpackProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/srecpack_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  void Place(const std::string& fixture, const std::string& as) { fs::copy_file(kFixtures / fixture, scratch_ / as); }

  // Runs srecpack with `arguments` (already quoted for the shell); returns the exit status.
  int Srecpack(const std::string& arguments) {
    std::string command = "cd '" + scratch_.string() + "' && exec '" SRECPACK_PROGRAM "' " + arguments;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output_.clear();
    char buffer[256];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output_.append(buffer, got);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  size_t FilesInScratch() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator()));
  }

  fs::path scratch_;
  std::string output_;
};

const char kUsage[] = "usage : srecpack source [destination] \n If no destination, destination=source.boo";

TEST_F(SrecpackProgram, ConvertsToDerivedOrGivenDestination) {
  struct Case {
    const char* fixture;
    const char* placeAs;
    const char* arguments;
    const char* destination;
    std::string image;
  };
  const Case kCases[] = {
      {"PROG37.REC", "PROG37.REC", "PROG37.REC", "PROG37.boo", kProg37Image},
      {"PROG37.REC", "PROG37.REC", "PROG37.REC OUT.BIN", "OUT.BIN", kProg37Image},
      {"PROG37.REC", "PROG", "PROG", "Pboo", kProg37Image},
      {"PROG37.REC", "ab", "ab image.boo", "image.boo", kProg37Image},
      {"PROG37.REC", "prog37.rec", "PROG37.REC", "PROG37.boo", kProg37Image},  // found without regard to case
      {"PROG37.REC", "PROG37.REC", "C:PROG37.REC", "C:PROG37.boo", kProg37Image},  // the drive is dropped
      {"BIG300.REC", "BIG300.REC", "BIG300.REC", "BIG300.boo", Image({Ascending(0, 300)})},  // no warning
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    fs::remove_all(scratch_);
    fs::create_directory(scratch_);
    Place(c.fixture, c.placeAs);
    EXPECT_EQ(Srecpack(c.arguments), 0);
    EXPECT_EQ(output_, std::string("End of conversion, ") + c.destination + " created");
    EXPECT_EQ(ReadFile(scratch_ / zq::DropDrive(c.destination)), c.image);
  }
}

TEST_F(SrecpackProgram, RefusesBadCommandLinesWithTheUsageText) {
  Place("PROG37.REC", "ab");
  const std::string kLong(256, 'x');
  const std::string kArguments[] = {"", "a b c", "ab", kLong, "ab " + kLong};
  for (const std::string& arguments : kArguments) {
    EXPECT_EQ(Srecpack(arguments), 255) << arguments;
    EXPECT_EQ(output_, kUsage) << arguments;
  }
  EXPECT_EQ(FilesInScratch(), 1u);
}

TEST_F(SrecpackProgram, ReportsFilesThatCannotBeUsed) {
  Place("PROG37.REC", "PROG37.REC");
  Place("PROG37.REC", "X.boo");
  fs::create_directory(scratch_ / "folder");
  struct Case {
    const char* arguments;
    const char* message;
  };
  constexpr Case kCases[] = {
      {"NONE.REC", "Impossible d'ouvrir le fichier source : NONE.REC\n"},
      {"folder", "Impossible de lire le fichier source : folder\n"},
      // A source without end is refused before it exhausts memory.
      {"/dev/zero ZERO.boo", "Impossible de lire le fichier source : /dev/zero\n"},
      {"PROG37.REC no/such/X.boo", "Impossible d'ouvrir le fichier destination : no/such/X.boo\n"},
      // Named alone, X.boo would be its own destination and be lost before it is read.
      {"X.boo", "Impossible d'ouvrir le fichier destination : X.boo\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Srecpack(c.arguments), 255) << c.arguments;
    EXPECT_EQ(output_, c.message);
  }
  EXPECT_EQ(ReadFile(scratch_ / "X.boo"), ReadFile(kFixtures / "PROG37.REC"));
  EXPECT_EQ(FilesInScratch(), 3u);
}

// Where a record must start there is an S (or s), a line end, a blank line, or a
// Ctrl-Z with nothing after it; anything else is no S-record file, and no image is made of it.
TEST_F(SrecpackProgram, RefusesASourceThatIsNoRecordFile) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case kCases[] = {
      {"a listing", "C:BLINK.LST  ZQTRAN 1.0\r\n\r\n    1 0000 86 01    LDAA #1\r\n"},
      {"a source", "        ORG $B600\r\nSTART   LDAA #$01\r\n"},
      {"a binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)},
      {"another mark", "T1050000AABB00\r\n"},
      {"text after the records", "S1040000CC2F\r\nS9030000FC\r\nThe end\r\n"},
      {"a record behind blanks", "S1040000CC2F\r\n  S1040001DD1D\r\n"},
      {"records after Ctrl-Z", "S1040000CC2F\r\n\x1AS1040001DD1D\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch_);
    fs::create_directory(scratch_);
    std::ofstream(scratch_ / "SOURCE.LST", std::ios::binary) << c.text;
    EXPECT_EQ(Srecpack("SOURCE.LST X.BOO"), 255);
    EXPECT_EQ(output_, "Impossible de lire le fichier source : SOURCE.LST\n");
    EXPECT_EQ(FilesInScratch(), 1u);
  }
}

TEST_F(SrecpackProgram, FullDiskIsReportedAndNoImageStays) {
  Place("PROG37.REC", "PROG37.REC");
  EXPECT_EQ(Srecpack("PROG37.REC /dev/full"), 255);
  EXPECT_EQ(output_, "Impossible d'ecrire le fichier destination : /dev/full\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  fs::create_symlink("/dev/full", scratch_ / "PROG37.boo");
  EXPECT_EQ(Srecpack("PROG37.REC"), 255);
  EXPECT_EQ(output_, "Impossible d'ecrire le fichier destination : PROG37.boo\n");
  EXPECT_FALSE(fs::is_symlink(scratch_ / "PROG37.boo"));
}

}  // namespace
}  // namespace srecpack

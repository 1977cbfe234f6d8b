// Reading images: S-records with their errors, boot images, raw EEPROM files.
#include "disassembler/image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zqdis {
namespace {

TEST(Image, SRecordsAndTheirFaults) {
  auto image = std::make_unique<Image>();
  std::string error;
  ASSERT_TRUE(ParseRecords("S00600004844521B\r\nS1058000AABB15\ns1048002ccad\r\nS5030001FB\r\nS9038000 7C\r\n\x1a",
                           *image, error) == false);
  EXPECT_EQ(error, "line 5: the count does not match the record's length");
  image = std::make_unique<Image>();
  ASSERT_TRUE(ParseRecords("S00600004844521B\r\nS1058000AABB15\nS1048002CCAD\r\nS5030001FB\r\nS90380007C\r\n\x1a",
                           *image, error))
      << error;
  EXPECT_TRUE(image->HasAll(0x8000, 3));
  EXPECT_FALSE(image->Has(0x8003));
  EXPECT_EQ(image->bytes[0x8002], 0xCC);
  EXPECT_EQ(image->start, 0x8000);
  struct Case {
    const char* text;
    const char* error;
  };
  // Each row passes the checks that come before the one it is meant to fail. The S2 row has the
  // right length and checksum ($06 + $80 = $86, complement $79), so only its type is refused.
  const Case cases[] = {
      {"S1058000AABB16", "line 1: wrong checksum"},
      {"S10580X0AABB15", "line 1: a character that is no hexadecimal digit"},
      {"S105800AABB15", "line 1: the count does not match the record's length"},
      {"S206800000000079", "line 1: S2 records have addresses beyond 16 bits"},
      {"S105FFFFAABB97", "line 1: data beyond $FFFF"},
      {"S102FFFF", "line 1: too short for an address"},
      {":10000000", "line 1: not an S-record"},
  };
  for (const Case& c : cases) {
    auto fresh = std::make_unique<Image>();
    EXPECT_FALSE(ParseRecords(c.text, *fresh, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(Image, TheKindComesFromTheContent) {
  struct Case {
    std::string content;
    Format format;
    RawPlace place;
    uint16_t first;
    uint32_t count;
  };
  // The filler $01 is no text character, so the detected raw files get past IsText and their size
  // alone picks the EEPROM.
  const Case cases[] = {
      {"S1048000AAD1\r\n", Format::Auto, RawPlace::Unknown, 0x8000, 1},
      {std::string("\xFF") + std::string(256, '\x01'), Format::Auto, RawPlace::Unknown, 0x0000, 256},
      {std::string(512, '\x01'), Format::Auto, RawPlace::Unknown, 0xB600, 512},
      {std::string(0x8000, '\x01'), Format::Auto, RawPlace::Unknown, 0x8000, 0x8000},
      {std::string(100, '\x01'), Format::Auto, RawPlace::Internal, 0xB600, 100},
      // A raw file that happens to start like a boot image is raw when told so.
      {std::string("\xFF") + std::string(256, '\x01'), Format::Bin, RawPlace::External, 0x8000, 257},
  };
  for (const Case& c : cases) {
    auto image = std::make_unique<Image>();
    std::string error;
    ASSERT_TRUE(LoadImage(c.content, c.format, c.place, *image, error)) << error;
    EXPECT_TRUE(image->HasAll(c.first, c.count));
    // Together with HasAll this proves that no byte was stored outside the expected range.
    EXPECT_EQ(image->present.count(), c.count);
  }
  auto image = std::make_unique<Image>();
  std::string error;
  // One byte over the limit; LoadRaw compares the size before it stores anything.
  EXPECT_FALSE(LoadImage(std::string(513, '\0'), Format::Bin, RawPlace::Internal, *image, error));
  EXPECT_EQ(error, "a raw file of 513 bytes is larger than the internal EEPROM (512 bytes)");
}

}  // namespace
}  // namespace zqdis

// The round trip: zqtran on what zqdis writes gives back the same bytes at the
// same addresses, for every instruction form of the data sheet, the boot
// program, the examples and random images. zqtran runs in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/driver.h"
#include "common/console.h"
#include "disassembler/code_flow.h"
#include "disassembler/file_input.h"
#include "disassembler/image.h"
#include "disassembler/registers.h"
#include "disassembler/source_writer.h"
#include "tests/support/data_sheet.h"

namespace zqdis {
namespace {

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zqdis-roundtrip-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // zqtran on `source` in the scratch folder; the S-records it wrote.
  std::string Assemble(const std::string& source, const std::string& name = "OUT") {
    std::ofstream(folder_ + "/" + name + ".ASC", std::ios::binary) << source;
    std::string screenText;
    zq::Console screen(&screenText, false);
    zq::AssemblerEnvironment environment;
    environment.TableDirectory = std::string(ZQ_SOURCE_DIR) + "/tables/";
    environment.Screen = &screen;
    environment.ReadAnswer = [](std::string& line) {
      line = "N";
      return true;
    };
    std::ostringstream errors;
    environment.ErrorLines = &errors;
    // Include files are found in the current folder, as zqtran runs from the source's one.
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    const int status = zq::RunAssembler(name + ";-L", environment);
    std::filesystem::current_path(started);
    EXPECT_EQ(status, 0) << errors.str() << "\n" << source;
    std::string records, error;
    EXPECT_TRUE(ReadWholeFile(folder_ + "/" + name + ".REC", records, error)) << error;
    return records;
  }

  // zqdis on the image, zqtran on its source: the bytes must come back.
  void ExpectRoundTrip(const Image& image, const std::vector<uint16_t>& entries = {}, bool cycles = false,
                       const SymbolTable& symbols = {}) {
    auto analysis = std::make_unique<Analysis>();
    Analyse(image, EntryPoints(image, entries), *analysis);
    std::vector<std::string> warnings;
    const std::string source = WriteSource(image, *analysis, symbols, {"TEST", cycles}, warnings);
    warnings_ = warnings;
    auto back = std::make_unique<Image>();
    std::string error;
    ASSERT_TRUE(ParseRecords(Assemble(source), *back, error)) << error;
    if (back->present != image.present) FAIL() << "other addresses came back\n" << source;
    for (uint32_t a = 0; a < kMemorySize; ++a) {
      if (image.present[a] && back->bytes[a] != image.bytes[a]) FAIL() << "other byte at " << a << "\n" << source;
    }
    last_ = source;
  }

  std::unique_ptr<Image> Load(const std::string& path) {
    auto image = std::make_unique<Image>();
    std::string content, error;
    EXPECT_TRUE(ReadWholeFile(path, content, error)) << error;
    EXPECT_TRUE(LoadImage(content, Format::Auto, RawPlace::Unknown, *image, error)) << error;
    return image;
  }

  std::string folder_;
  std::string last_;
  std::vector<std::string> warnings_;
};

TEST_F(RoundTrip, EveryFormOfTheDataSheetComesBackAsCode) {
  const std::vector<zq::testing::SheetRow> rows =
      zq::testing::ReadDataSheet(ZQ_SOURCE_DIR "/tests/simulator/zq4729-instructions.tsv");
  ASSERT_GT(rows.size(), 300u);
  // Each form at an address of its own, with operand bytes that make small
  // addresses (which need the extended form forced) and far branches.
  for (const uint8_t operand : {0x00, 0x12, 0x80, 0xFF}) {
    SCOPED_TRACE(operand);
    Image image;
    image.format = Format::Rec;
    std::vector<uint16_t> entries;
    uint16_t at = 0x0100;
    for (const zq::testing::SheetRow& row : rows) {
      entries.push_back(at);
      for (int i = 0; i < row.length; ++i)
        image.Put(static_cast<uint16_t>(at + i), i < static_cast<int>(row.opcode.size()) ? row.opcode[i] : operand);
      at = static_cast<uint16_t>(at + row.length);
    }
    ExpectRoundTrip(image, entries, true);
    EXPECT_EQ(last_.find("FCB"), std::string::npos) << last_;
  }
}

TEST_F(RoundTrip, TheBootProgram) {
  ExpectRoundTrip(*Load(ZQ_BIN_DIR "/ZQBURNER.BOO"));
}

TEST_F(RoundTrip, TheExamples) {
  // Beside their include files, as make assembles them.
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_SOURCE_DIR "/examples"))
    std::filesystem::copy(entry.path(), folder_ + "/" + entry.path().filename().string());
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".ASC") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string name = entry.path().stem().string();
    std::string source, error;
    ASSERT_TRUE(ReadWholeFile(entry.path().string(), source, error));
    auto image = std::make_unique<Image>();
    ASSERT_TRUE(ParseRecords(Assemble(source, name), *image, error)) << error;
    ExpectRoundTrip(*image);
    ++examples;
  }
  EXPECT_GE(examples, 2);
}

TEST_F(RoundTrip, RawEepromFiles) {
  // An erased external EEPROM with a program and its reset vector.
  std::string external(0x8000, '\xFF');
  const char program[] = "\x8E\x00\xFF\x86\x01\xB7\x10\x00\x20\xFB";
  external.replace(0, sizeof program - 1, program, sizeof program - 1);
  external[0x7FFE] = '\x80';
  external[0x7FFF] = '\x00';
  auto image = std::make_unique<Image>();
  std::string error;
  ASSERT_TRUE(LoadImage(external, Format::Auto, RawPlace::Unknown, *image, error)) << error;
  ExpectRoundTrip(*image);
  EXPECT_NE(last_.find("STAA  PORTA"), std::string::npos) << last_;
  EXPECT_NE(last_.find("FILL  32716,$FF"), std::string::npos) << last_;
  std::string internal(0x200, '\0');
  for (size_t i = 0; i < internal.size(); ++i) internal[i] = static_cast<char>(i * 7);
  image = std::make_unique<Image>();
  ASSERT_TRUE(LoadImage(internal, Format::Bin, RawPlace::Internal, *image, error)) << error;
  ExpectRoundTrip(*image);
}

// Given names, zqdis's own labels and the registers the code uses all count
// against the assembler's 1000 names: the source must still assemble.
TEST_F(RoundTrip, GivenNamesLabelsAndRegistersFitTheAssembler) {
  // Every register loaded once, then NOPs, then a loop back: a label of zqdis's own.
  Image image;
  image.format = Format::Rec;
  uint16_t at = 0x8000;
  int count = 0;
  const RegisterName* registers = RegisterNames(count);
  for (int r = 0; r < count; ++r)
    for (uint8_t b : {uint8_t{0xB6}, uint8_t{0x10}, registers[r].offset}) image.Put(at++, b);
  const uint16_t loop = at;
  for (int n = 0; n < 1200; ++n) image.Put(at++, 0x01);
  image.Put(at, 0x7E);
  image.Put(at + 1, static_cast<uint8_t>(loop >> 8));
  image.Put(at + 2, static_cast<uint8_t>(loop));
  image.start = 0x8000;
  struct Case {
    const char* what;
    int names;
  };
  for (const Case c : {Case{"more names than the assembler keeps", 1001}, Case{"990 names and the registers", 990},
                       Case{"names at every NOP but no room for all", 1100}}) {
    SCOPED_TRACE(c.what);
    SymbolTable symbols;
    for (int n = 0; n < c.names; ++n) {
      char name[12];
      std::snprintf(name, sizeof name, "N%04d", n);
      symbols.symbols.push_back({name, static_cast<uint16_t>(loop + 1 + n)});
    }
    ExpectRoundTrip(image, {}, false, symbols);
    EXPECT_FALSE(warnings_.empty());
  }
}

// The vectors name what they point at, and say which they are.
TEST_F(RoundTrip, VectorsNameTheirHandlers) {
  Image image;
  image.format = Format::Rec;
  // RESET: LDS #$FF; CLI; BRA *.  Every other vector's handler: RTI, named by
  // the first of them from the top.
  const uint8_t code[] = {0x8E, 0x00, 0xFF, 0x0E, 0x20, 0xFE, 0x3B};
  for (size_t i = 0; i < sizeof code; ++i) image.Put(static_cast<uint16_t>(0x8000 + i), code[i]);
  for (uint16_t v = 0xFFD6; v != 0; v = static_cast<uint16_t>(v + 2)) {
    const uint16_t target = v == 0xFFFE ? 0x8000 : 0x8006;
    image.Put(v, static_cast<uint8_t>(target >> 8));
    image.Put(static_cast<uint16_t>(v + 1), static_cast<uint8_t>(target));
  }
  image.start = 0x8000;
  ExpectRoundTrip(image);
  for (const char* line : {"RESET    LDS   #$00FF", "CLK_MON  RTI", "         FDB   CLK_MON           * SCI",
                           "         FDB   CLK_MON           * output compare 2",
                           "         FDB   CLK_MON           * IRQ", "         FDB   RESET             * reset",
                           "         END   RESET"})
    EXPECT_NE(last_.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << last_;
}

// Random bytes at random addresses: runs anywhere (also across page 0 and
// up to $FFFF), the vectors often present, sometimes an S9 start.
TEST_F(RoundTrip, ThousandRandomImages) {
  std::mt19937 random(4729);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int n = 0; n < 1000; ++n) {
    SCOPED_TRACE(n);
    auto image = std::make_unique<Image>();
    const uint32_t runs = 1 + below(4);
    for (uint32_t r = 0; r < runs; ++r) {
      const uint32_t start = below(4) == 0 ? below(0x200) : below(0x10000);
      const uint32_t length = 1 + below(below(8) == 0 ? 2000 : 200);
      for (uint32_t i = 0; i < length && start + i < kMemorySize; ++i)
        image->Put(static_cast<uint16_t>(start + i), static_cast<uint8_t>(random()));
    }
    if (below(2) == 0)
      for (uint32_t a = kFirstVector + 2 * below(4); a < kMemorySize; ++a) image->Put(static_cast<uint16_t>(a), static_cast<uint8_t>(random()));
    if (below(2) == 0) image->start = static_cast<uint16_t>(random());
    image->format = Format::Rec;
    ExpectRoundTrip(*image, {static_cast<uint16_t>(random())});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace zqdis

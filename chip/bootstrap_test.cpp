// Bootstrap mode: the ROM's load over the SCI, and boot image files.
#include "chip/bootstrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip/sci.h"

namespace zqsim {
namespace {

TEST(Bootstrap, LoadsEchoesAndStartsTheProgram) {
  auto chip = std::make_unique<Chip>();
  ResetChip(*chip);
  std::vector<uint8_t> line = {0x41, 0x0D, kBootStart};  // characters before $FF are ignored
  // The XOR yields each byte value once, so the data also holds $FF (at i = $A5) and $00 (at i =
  // $5A), which must be stored like the rest.
  for (int i = 0; i < 256; ++i) line.push_back(static_cast<uint8_t>(i ^ 0x5A));
  for (uint8_t c : line) QueueLineCharacter(*chip, c, 1200);
  std::vector<uint8_t> echoes;
  // Time jumps from one SCI event to the next instead of cycle by cycle; the guard ends the loop
  // if the load never completes.
  for (int guard = 0; !chip->running && guard < 10'000; ++guard) {
    // With no event due, the clock would jump to the end of time.
    ASSERT_NE(chip->nextEvent, UINT64_MAX);
    chip->cycles = chip->nextEvent;
    AdvanceSci(*chip);
    ServeBootstrap(*chip);
    // Serving may have just written an echo, so the SCI is advanced again at the same cycle.
    AdvanceSci(*chip);
    uint8_t sent[8];
    for (size_t n = TakeSentCharacters(*chip, sent, 8), i = 0; i < n; ++i) echoes.push_back(sent[i]);
  }
  ASSERT_TRUE(chip->running);
  EXPECT_EQ(chip->faults.total, 0u);
  ASSERT_EQ(echoes.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(chip->ram[i], i ^ 0x5A);
    EXPECT_EQ(echoes[i], i ^ 0x5A);
  }
  EXPECT_TRUE(chip->registers[kScsr] & kTc);  // the last echo has gone out
  const Registers& r = chip->cpu;
  EXPECT_EQ(r.pc, 0x0000);
  EXPECT_EQ(r.sp, 0x00FF);
  EXPECT_EQ(r.ccr, 0xD0);
  // The OR is zero only if all four registers are.
  EXPECT_EQ(r.a | r.b | r.x | r.y, 0);
}

TEST(Bootstrap, ImageFiles) {
  auto chip = std::make_unique<Chip>();
  ResetChip(*chip);
  std::string message;
  const std::vector<uint8_t> notBoot = {0x00, 0x01};
  EXPECT_FALSE(LoadBootImage(*chip, notBoot, message));
  EXPECT_EQ(message, "not a boot image: it must begin with the byte $FF");
  // The start byte and 257 of data, one more than RAM holds.
  std::vector<uint8_t> image(258, 0x01);
  image[0] = 0xFF;
  EXPECT_TRUE(LoadBootImage(*chip, image, message));
  EXPECT_EQ(message, "256 bytes loaded at $0000, 1 bytes after the 256th ignored");
  EXPECT_TRUE(chip->running);
}

}  // namespace
}  // namespace zqsim

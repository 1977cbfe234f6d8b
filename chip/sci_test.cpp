// The SCI in simulated time: ten bit times a character, overrun, a speed
// that does not match BAUD, the transmitter's buffer.
#include "chip/sci.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/bootstrap.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

// Moves the clock to the SCI's next event and carries it out.
void AdvanceToNextEvent(Chip& chip) {
  // UINT64_MAX means that no event is due. ASSERT_NE returns from this helper only, so the calling
  // test goes on with the clock unmoved.
  ASSERT_NE(chip.nextEvent, UINT64_MAX);
  // The clock has to move first, because AdvanceSci carries out only what is due at the current
  // cycle.
  chip.cycles = chip.nextEvent;
  AdvanceSci(chip);
}

std::unique_ptr<Chip> ChipAt9600() {
  auto chip = testing::ChipWith({});
  // $30 gives about 9615 baud, close enough to a far end at 9600 for RatesMatch; reset leaves $33,
  // about 1202 baud.
  chip->registers[kBaud] = 0x30;
  return chip;
}

TEST(Sci, RatesOfTheBaudRegister) {
  EXPECT_NEAR(BaudRate(0x30), 9615.4, 0.1);
  EXPECT_NEAR(BaudRate(0x33), 1201.9, 0.1);
  EXPECT_NEAR(BaudRate(0x00), 125000.0, 0.1);
  // At 2,000,000 E cycles a second ten bits take 20,000,000 / 9600 = 2083.3 cycles, cut to 2083;
  // at BAUD's own 9615.4 baud they take 2080.
  EXPECT_EQ(CharacterCycles(9600), 2083u);
  EXPECT_EQ(CharacterCycles(BaudRate(0x30)), 2080u);
  EXPECT_TRUE(RatesMatch(BaudRate(0x30), 9600));
  EXPECT_TRUE(RatesMatch(BaudRate(0x33), 1200));
  EXPECT_FALSE(RatesMatch(BaudRate(0x33), 9600));
  EXPECT_FALSE(RatesMatch(BaudRate(0x31), 9600));  // 4808 baud
  EXPECT_FALSE(RatesMatch(BaudRate(0x30), 0));
}

TEST(Sci, ACharacterArrivesTenBitTimesAfterItStarts) {
  auto chip = ChipAt9600();
  ASSERT_TRUE(QueueLineCharacter(*chip, 'A', 9600));
  EXPECT_EQ(chip->nextEvent, 2083u);
  // One cycle before the last bit ends, RDRF must still be clear.
  chip->cycles = 2082;
  AdvanceSci(*chip);
  EXPECT_FALSE(chip->registers[kScsr] & kRdrf);
  AdvanceToNextEvent(*chip);
  EXPECT_TRUE(chip->registers[kScsr] & kRdrf);
  EXPECT_EQ(ReadScdr(*chip), 'A');
  EXPECT_FALSE(chip->registers[kScsr] & kRdrf);
  EXPECT_EQ(chip->faults.total, 0u);
}

TEST(Sci, BackToBackCharactersAndOverrun) {
  auto chip = ChipAt9600();
  QueueLineCharacter(*chip, 'A', 9600);
  QueueLineCharacter(*chip, 'B', 9600);
  AdvanceToNextEvent(*chip);
  // 'B' was queued at cycle 0 too, but starts only when 'A' ends: 2083 + 2083 = 4166.
  EXPECT_EQ(chip->nextEvent, 2 * 2083u);  // the second follows the first on the wire
  // No ReadScdr comes between the two events, so 'B' finds 'A' still unread.
  AdvanceToNextEvent(*chip);
  EXPECT_TRUE(chip->registers[kScsr] & kOr);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "overrun: a character arrived before the last one was read");
  EXPECT_EQ(ReadScdr(*chip), 'A');  // the first is kept, the second lost
}

TEST(Sci, AWrongSpeedGarblesTheCharacter) {
  auto chip = testing::ChipWith({});  // BAUD $33 from reset: 1202 baud
  QueueLineCharacter(*chip, 0x0D, 9600);
  AdvanceToNextEvent(*chip);
  EXPECT_TRUE(chip->registers[kScsr] & kFe);
  EXPECT_NE(ReadScdr(*chip), 0x0D);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "character sent at 9600 baud while BAUD gives 1202 baud: garbled");
}

TEST(Sci, AFarEndOfUnknownSpeedIsGarbled) {
  auto chip = ChipAt9600();
  QueueLineCharacter(*chip, 'A', 0);
  AdvanceToNextEvent(*chip);
  // With no speed of its own the character is timed by BAUD: 2080 cycles, not the 2083 of a far
  // end at 9600.
  EXPECT_EQ(chip->cycles, 2080u);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "character sent at an unknown speed while BAUD gives 9615 baud: garbled");
}

TEST(Sci, ANewSpeedWaitsForTheFarEndToReopen) {
  auto chip = testing::ChipWith({});
  QueueLineCharacter(*chip, 'A', 1200);
  QueueLineCharacter(*chip, 'B', 9600);
  AdvanceToNextEvent(*chip);
  const uint64_t firstDone = chip->cycles;
  ReadScdr(*chip);
  // 'B' has to wait at least 40,000 cycles, 20 ms at 2 MHz, after 'A' and then needs 2083 for its
  // own ten bits.
  EXPECT_GE(chip->nextEvent, firstDone + 40'000 + 2083);
}

TEST(Sci, TransmitterTimingAndTheBuffer) {
  auto chip = ChipAt9600();
  WriteScdr(*chip, 'x');
  EXPECT_FALSE(chip->registers[kScsr] & kTc);
  EXPECT_TRUE(chip->registers[kScsr] & kTdre);  // went straight to the shifter
  WriteScdr(*chip, 'y');
  EXPECT_FALSE(chip->registers[kScsr] & kTdre);
  WriteScdr(*chip, 'z');  // TDRE clear: 'y' is lost
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "SCDR written while TDRE was clear: the waiting character was lost");
  // 'x' leaves the shifter at 2080 and 'z' moves up from the buffer, which sets TDRE; TC waits
  // until 'z' has gone too, one event later.
  AdvanceToNextEvent(*chip);
  EXPECT_EQ(chip->cycles, 2080u);
  EXPECT_TRUE(chip->registers[kScsr] & kTdre);
  AdvanceToNextEvent(*chip);
  EXPECT_TRUE(chip->registers[kScsr] & kTc);
  // There is room for more than the two expected, so that 'y' would show in the count if it were
  // sent.
  uint8_t sent[4];
  ASSERT_EQ(TakeSentCharacters(*chip, sent, 4), 2u);
  EXPECT_EQ(sent[0], 'x');
  EXPECT_EQ(sent[1], 'z');
}

TEST(Sci, TransmitterOffLosesTheCharacter) {
  auto chip = ChipAt9600();
  chip->registers[kSccr2] = kRe;
  WriteScdr(*chip, 'x');
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "SCDR written with the transmitter off: character lost");
}

}  // namespace
}  // namespace zqsim

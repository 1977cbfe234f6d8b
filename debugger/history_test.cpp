// Going back: the chip after back N is field for field the chip of a run
// stopped N instructions earlier, also while characters arrive on the line
// and the SCI is busy in both directions.
#include "debugger/history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chip/bootstrap.h"
#include "chip/interrupts.h"
#include "chip/sci.h"
#include "chip/test_support.h"

namespace zqdbg {
using namespace zqsim;
namespace {

constexpr uint64_t kArrivalEvery = 997;

// The run loop's part that matters to the chip: a character from the line
// now and then, the SCI served between slices, copies kept for back.
void Drive(Chip& chip, History* history, uint64_t until) {
  uint8_t sent[64];
  for (;;) {
    if (chip.instructions % kArrivalEvery == 0 && chip.instructions > 0) {
      const uint8_t value = static_cast<uint8_t>(chip.instructions / kArrivalEvery);
      QueueLineCharacter(chip, value, 9600);
      if (history != nullptr) history->Arrived(chip, value, 9600);
    }
    AdvanceSci(chip);
    ServeBootstrap(chip);
    AdvanceSci(chip);
    UpdateInterrupts(chip);
    while (TakeSentCharacters(chip, sent, sizeof sent) > 0) {
    }
    if (chip.instructions >= until) return;
    const uint64_t nextArrival = (chip.instructions / kArrivalEvery + 1) * kArrivalEvery;
    RunInstructions(chip, UINT64_MAX, std::min(until, nextArrival) - chip.instructions);
    if (history != nullptr) history->Record(chip);
  }
}

void ExpectSameChip(const Chip& a, const Chip& b) {
  EXPECT_EQ(a.cpu, b.cpu);
  EXPECT_EQ(a.ram, b.ram);
  EXPECT_EQ(a.registers, b.registers);
  EXPECT_EQ(a.eeprom.bytes, b.eeprom.bytes);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.stores, b.stores);
  EXPECT_EQ(a.nextEvent, b.nextEvent);
  EXPECT_EQ(a.faults.total, b.faults.total);
  const Sci &s = a.sci, &t = b.sci;
  EXPECT_EQ(s.queueHead, t.queueHead);
  EXPECT_EQ(s.queueSize, t.queueSize);
  EXPECT_EQ(s.receiving, t.receiving);
  EXPECT_EQ(s.receiveDoneAt, t.receiveDoneAt);
  EXPECT_EQ(s.lineFreeAt, t.lineFreeAt);
  EXPECT_EQ(s.receiveData, t.receiveData);
  EXPECT_EQ(s.shifting, t.shifting);
  EXPECT_EQ(s.shiftDoneAt, t.shiftDoneAt);
  EXPECT_EQ(s.bufferFull, t.bufferFull);
  EXPECT_EQ(s.receivedCount, t.receivedCount);
}

std::unique_ptr<Chip> EchoChip() {
  auto chip = zqsim::testing::ChipWith({});
  std::copy(zqsim::testing::kEchoPlusOne.begin(), zqsim::testing::kEchoPlusOne.end(), chip->ram.begin());
  return chip;
}

TEST(History, BackIsARunStoppedThere) {
  constexpr uint64_t kEnd = 1'300'000;
  for (const uint64_t back : {uint64_t{1}, uint64_t{10'000}, uint64_t{65'537}, uint64_t{1'000'000}}) {
    SCOPED_TRACE(back);
    auto chip = EchoChip();
    History history;
    history.Restart(*chip);
    Drive(*chip, &history, kEnd);
    ASSERT_GT(chip->sci.receivedCount, 1000u);
    std::string error;
    ASSERT_TRUE(history.Back(*chip, back, error)) << error;
    auto stopped = EchoChip();
    Drive(*stopped, nullptr, kEnd - back);
    ExpectSameChip(*chip, *stopped);
    // Farther back than the history reaches is refused, the chip left alone.
    const uint64_t depth = history.Depth(*chip);
    EXPECT_FALSE(history.Back(*chip, depth + 1, error));
    EXPECT_EQ(error, "the history reaches " + std::to_string(depth) + " instructions back");
    EXPECT_GE(depth + back, 1'000'000u);
  }
}

}  // namespace
}  // namespace zqdbg

// The memory map: what single-chip and expanded mode answer where, each
// access shown by a small program; and the fault list's bounds.
#include "chip/memory_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/test_support.h"

namespace zqsim {
namespace {

// Runs short programs from RAM until WAI and checks accumulator A and the first reported fault,
// then fills the fault list directly through ReportFault. A and the faults are the only outcome
// looked at, so each program must leave its result in A or cause its fault before the final WAI.
#define EXPANDED 0x86, 0xE5, 0xB7, 0x10, 0x3C   // LDAA #$E5; STAA HPRIO (MDA set)
#define HALT 0x3E                               // WAI

struct MapCase {
  const char* what;
  std::vector<uint8_t> code;
  const char* fault;  // nullptr: no fault
  uint8_t a;          // A at the end
};
// In the stack case the first PSHA writes $0000 and SP wraps, so the second one writes $FFFF. The
// ROM case reads $BFF6, the high byte of a vector: its slot is $00C4 + 3 * 16 = $00F4, hence $00.
const MapCase kMap[] = {
    {"read of the external EEPROM in single-chip mode", {0xB6, 0x80, 0x00, HALT},
     "read of $8000, where there is no memory in single-chip mode", 0xFF},
    {"write above RAM in single-chip mode", {0xB7, 0x01, 0x00, HALT},
     "write of $0100, where there is no memory in single-chip mode", 0x00},
    {"the stack below $0000", {0x8E, 0x00, 0x00, 0x36, 0x36, HALT},
     "write of $FFFF, where there is no memory in single-chip mode", 0x00},
    {"nothing answers at $0100 in expanded mode", {EXPANDED, 0xB6, 0x01, 0x00, HALT}, nullptr, 0xFF},
    {"the bootstrap ROM reads", {0xB6, 0xBF, 0xF6, HALT}, nullptr, 0x00},
    {"the bootstrap ROM cannot be written", {0xB7, 0xBF, 0x40, HALT}, "write to the bootstrap ROM at $BF40: ignored", 0x00},
    {"RAM wraps nowhere: $00FF is the last byte", {0x86, 0x42, 0x97, 0xFF, 0x96, 0xFF, HALT}, nullptr, 0x42},
};

TEST(MemoryMap, AccessesTheChipAllowsOrNot) {
  for (const MapCase& c : kMap) {
    SCOPED_TRACE(c.what);
    auto chip = testing::ChipWith({});
    // The code starts at $0000 and is copied without WriteByte, so loading it counts no stores.
    std::copy(c.code.begin(), c.code.end(), chip->ram.begin());
    testing::RunUntilHalt(*chip, 100);
    EXPECT_EQ(chip->halt, Halt::Wai);
    EXPECT_EQ(chip->cpu.a, c.a);
    if (c.fault == nullptr) {
      EXPECT_EQ(chip->faults.total, 0u);
    } else {
      // More than one fault may follow: WAI stacks the registers too, which after the wrapped
      // stack pointer hits missing memory again. Only the first entry is compared.
      ASSERT_GE(chip->faults.size, 1u);
      EXPECT_EQ(chip->faults.entries[0].text, c.fault);
    }
  }
}

TEST(Faults, TheSameFaultIsCountedOnceAndTheListIsBounded) {
  auto chip = testing::ChipWith({});
  for (int i = 0; i < 3; ++i) ReportFault(*chip, "same");
  for (size_t i = 0; i < kFaultCapacity + 5; ++i) ReportFault(*chip, "other " + std::to_string(i));
  EXPECT_EQ(chip->faults.entries[0].count, 3u);
  EXPECT_EQ(chip->faults.size, kFaultCapacity);
  EXPECT_EQ(chip->faults.total, 3 + kFaultCapacity + 5);
  // There are kFaultCapacity + 6 different texts, "same" included, so six find no room; the total
  // still counts them.
  EXPECT_EQ(chip->faults.dropped, 6u);
}

}  // namespace
}  // namespace zqsim

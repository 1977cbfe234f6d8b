// The EEPROM rules, each shown by a small hand-assembled program that keeps
// or breaks it: the internal EEPROM's erase and programming steps with the
// 10 ms rule and BPROT, and the external EEPROM's write cycle with data polling.
#include "chip/eeprom.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/test_support.h"

namespace zqsim {
namespace {

// A subroutine at $00C0 that waits 24 000 cycles (LDX #4000; DEX; BNE; RTS).
constexpr uint8_t kDelay = 0xC0;
// The loop costs 3 cycles for DEX and 3 for BNE, 4000 times over, which is above the 20000 cycles
// a step needs. The branch offset 0xFD is -3, back to the DEX at $00C3. The code has to sit at
// kDelay, since DELAY jumps to that fixed address.
const std::vector<uint8_t> kDelayCode = {0xCE, 0x0F, 0xA0, 0x09, 0x26, 0xFD, 0x39};

// Pieces of the programs (PPROG is $103B, BPROT $1035).
#define UNPROTECT 0x7F, 0x10, 0x35                  // CLR BPROT
// The modes used below are 0x02 for EELAT alone, 0x16 for a byte erase, 0x0E for a row erase and
// 0x06 for a bulk erase. Adding 1 sets EEPGM, which must be a second write after the byte is
// latched.
#define PPROG(v) 0x86, v, 0xB7, 0x10, 0x3B           // LDAA #v; STAA PPROG
#define STORE(v, hi, lo) 0x86, v, 0xB7, hi, lo       // LDAA #v; STAA hi:lo
#define DELAY 0x9D, kDelay                           // JSR delay
#define PPROG_OFF 0x7F, 0x10, 0x3B                   // CLR PPROG
#define HALT 0x3E                                    // WAI

// One program with the byte it starts from and the byte it must leave. A null fault means that the
// run may report none at all.
struct Case {
  const char* what;
  std::vector<uint8_t> code;
  uint8_t before;      // the byte at $B610 before
  uint8_t after;       // and after
  const char* fault;   // the one fault the program causes, or nullptr
};

// Some rows depend on what they leave out. The BPROT row has no UNPROTECT, so it relies on the
// protection the chip starts with. In the row that holds EEPGM too short, the 6 cycles are those
// of CLR PPROG, the only instruction between setting and clearing the bit.
const Case kInternal[] = {
    {"program an erased byte", {UNPROTECT, PPROG(0x02), STORE(0x5A, 0xB6, 0x10), PPROG(0x03), DELAY, PPROG_OFF, HALT},
     0xFF, 0x5A, nullptr},
    {"byte erase, then program", {UNPROTECT, PPROG(0x16), STORE(0x00, 0xB6, 0x10), PPROG(0x17), DELAY, PPROG_OFF,
                                  PPROG(0x02), STORE(0x5A, 0xB6, 0x10), PPROG(0x03), DELAY, PPROG_OFF, HALT},
     0x00, 0x5A, nullptr},
    {"programming without an erase only clears bits", {UNPROTECT, PPROG(0x02), STORE(0x0F, 0xB6, 0x10), PPROG(0x03),
                                                       DELAY, PPROG_OFF, HALT},
     0xF0, 0x00, nullptr},
    {"EEPGM held too short", {UNPROTECT, PPROG(0x02), STORE(0x5A, 0xB6, 0x10), PPROG(0x03), PPROG_OFF, HALT}, 0xFF,
     0xFF, "EEPGM held for 6 cycles, less than 10 ms (20000 cycles): $B610 left unchanged"},
    {"write while BPROT protects", {PPROG(0x02), STORE(0x5A, 0xB6, 0x10), PPROG_OFF, HALT}, 0xFF, 0xFF,
     "write to internal EEPROM $B610 while BPROT protects it: ignored"},
    {"write without EELAT", {UNPROTECT, STORE(0x5A, 0xB6, 0x10), HALT}, 0xFF, 0xFF,
     "write to internal EEPROM $B610 with EELAT clear: ignored"},
    {"read while latched", {UNPROTECT, PPROG(0x02), 0xB6, 0xB6, 0x10, PPROG_OFF, HALT}, 0xFF, 0xFF,
     "read of internal EEPROM $B610 while EELAT set"},
    {"EELAT and EEPGM set at once", {UNPROTECT, PPROG(0x03), PPROG_OFF, HALT}, 0xFF, 0xFF,
     "EEPGM set together with EELAT (EELAT must be set first): ignored"},
    {"write while EEPGM set", {UNPROTECT, PPROG(0x02), STORE(0x5A, 0xB6, 0x10), PPROG(0x03), STORE(0x11, 0xB6, 0x11),
                               DELAY, PPROG_OFF, HALT},
     0xFF, 0x5A, "write to internal EEPROM $B611 while EEPGM set: ignored"},
};

TEST(InternalEeprom, EachRuleKeptAndBroken) {
  for (const Case& c : kInternal) {
    SCOPED_TRACE(c.what);
    auto chip = testing::ChipWith({});
    std::copy(c.code.begin(), c.code.end(), chip->ram.begin());
    std::copy(kDelayCode.begin(), kDelayCode.end(), chip->ram.begin() + kDelay);
    // Offset 0x10 is $B610, counted from the start of the array at $B600.
    chip->eeprom.bytes[0x10] = c.before;
    testing::RunUntilHalt(*chip);
    EXPECT_EQ(chip->halt, Halt::Wai);
    EXPECT_EQ(chip->eeprom.bytes[0x10], c.after);
    if (c.fault == nullptr) {
      EXPECT_EQ(chip->faults.total, 0u) << (chip->faults.size ? chip->faults.entries[0].text : "");
    } else {
      ASSERT_GE(chip->faults.size, 1u);
      EXPECT_EQ(chip->faults.entries[0].text, c.fault);
    }
  }
}

// Sets BPROT directly, without a program, and probes both sides of the block edges. Bit 1 guards
// offsets 0x20 to 0x5F, so $B61F and $B660 must stay open.
TEST(InternalEeprom, BprotBlocksAndCounts) {
  auto chip = testing::ChipWith({});
  chip->registers[kBprot] = 0x02;  // $B620-$B65F only
  EXPECT_FALSE(IsProtected(*chip, 0xB61F));
  EXPECT_TRUE(IsProtected(*chip, 0xB620));
  EXPECT_TRUE(IsProtected(*chip, 0xB65F));
  EXPECT_FALSE(IsProtected(*chip, 0xB660));
  chip->registers[kBprot] = 0x08;
  EXPECT_FALSE(IsProtected(*chip, 0xB6DF));
  EXPECT_TRUE(IsProtected(*chip, 0xB7FF));
}

TEST(InternalEeprom, RowAndBulkErase) {
  // The write goes to $B625, in the middle of a row, to show that the erase starts at the row's
  // first byte, $B620.
  auto chip = testing::ChipWith({UNPROTECT, PPROG(0x0E), STORE(0, 0xB6, 0x25), PPROG(0x0F), DELAY, PPROG_OFF,
                                 HALT});  // ROW | ERASE | EELAT
  std::copy(kDelayCode.begin(), kDelayCode.end(), chip->ram.begin() + kDelay);
  chip->eeprom.bytes.fill(0x00);
  testing::RunUntilHalt(*chip);
  for (int i = 0; i < 0x40; ++i) EXPECT_EQ(chip->eeprom.bytes[i], (i >= 0x20 && i < 0x30) ? 0xFF : 0x00) << i;
  // The loop above looks at the first 64 bytes only; the count shows that no other byte was
  // erased.
  EXPECT_EQ(chip->eeprom.counts.erased, 16u);

  // With neither BYTE nor ROW set the erase is a bulk one, and the address $B700 only serves to
  // fill the latch.
  auto bulk = testing::ChipWith({UNPROTECT, PPROG(0x06), STORE(0, 0xB7, 0x00), PPROG(0x07), DELAY, PPROG_OFF, HALT});
  std::copy(kDelayCode.begin(), kDelayCode.end(), bulk->ram.begin() + kDelay);
  bulk->eeprom.bytes.fill(0x00);
  testing::RunUntilHalt(*bulk);
  for (uint8_t b : bulk->eeprom.bytes) ASSERT_EQ(b, 0xFF);
  EXPECT_EQ(bulk->faults.total, 0u);
}

TEST(InternalEeprom, RowAndBulkEraseLeaveProtectedBlocksAlone) {
  // BPROT := bprot, then an erase with PPROG `mode` by a write to $B625.
  struct Case {
    const char* what;
    uint8_t bprot, mode;
    std::vector<uint16_t> erased;  // the blocks' first and last offsets, in pairs
    const char* fault;
  };
  // BPROT 0x05 guards blocks 0 and 2, which leaves block 1 (0x020 to 0x05F) and block 3 (0x0E0 to
  // 0x1FF) to be erased, 64 + 288 = 352 bytes. In the last row bit 0 guards only up to $B61F, so
  // the row at $B620 is free.
  const Case cases[] = {
      {"bulk with blocks 0 and 2 protected", 0x05, 0x06, {0x020, 0x05F, 0x0E0, 0x1FF}, nullptr},
      {"bulk with block 3 protected", 0x08, 0x06, {0x000, 0x0DF}, nullptr},
      {"bulk with every block protected", 0x0F, 0x06, {}, "write to internal EEPROM $B625 while BPROT protects it: ignored"},
      {"row in a protected block", 0x02, 0x0E, {}, "write to internal EEPROM $B625 while BPROT protects it: ignored"},
      {"row beside a protected block", 0x01, 0x0E, {0x020, 0x02F}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cast is needed because c.mode | 1 is an int, which a braced list of bytes does not
    // accept without one.
    auto chip = testing::ChipWith({STORE(c.bprot, 0x10, 0x35), PPROG(c.mode), STORE(0, 0xB6, 0x25),
                                   PPROG(static_cast<uint8_t>(c.mode | 1)), DELAY, PPROG_OFF, HALT});
    std::copy(kDelayCode.begin(), kDelayCode.end(), chip->ram.begin() + kDelay);
    chip->eeprom.bytes.fill(0x00);
    testing::RunUntilHalt(*chip);
    size_t expected = 0;
    for (size_t i = 0; i < kInternalEepromSize; ++i) {
      bool erased = false;
      // Written as k + 1 < size() because the list may be empty, where size() - 1 would wrap
      // around to a huge value.
      for (size_t k = 0; k + 1 < c.erased.size(); k += 2) erased |= i >= c.erased[k] && i <= c.erased[k + 1];
      expected += erased;
      ASSERT_EQ(chip->eeprom.bytes[i], erased ? 0xFF : 0x00) << i;
    }
    EXPECT_EQ(chip->eeprom.counts.erased, expected);
    if (c.fault == nullptr) {
      EXPECT_EQ(chip->faults.total, 0u);
    } else {
      // A refused write leaves the latch empty, so setting EEPGM afterwards reports a second
      // fault. Only the first one is compared.
      ASSERT_GE(chip->faults.size, 1u);
      EXPECT_EQ(chip->faults.entries[0].text, c.fault);
    }
  }
}

#define EXPANDED 0x86, 0xE5, 0xB7, 0x10, 0x3C   // LDAA #$E5; STAA HPRIO (MDA set)

// The first read comes inside the write cycle and stores 0x81 ^ 0x80 = 0x01 at $40. The poll then
// repeats until the true 0x81 appears, which goes to $41. The second write must raise no fault,
// which proves that the end of polling is also the end of the busy period.
TEST(ExternalEeprom, DataPollingUntilTheWriteCycleEnds) {
  auto chip = testing::ChipWith({
      EXPANDED,
      STORE(0x81, 0x80, 0x00),  // 0005
      0xB6, 0x80, 0x00,         // 000A LDAA $8000: bit 7 inverted while writing
      0x97, 0x40,               // 000D STAA $40
      0xB6, 0x80, 0x00,         // 000F poll: LDAA $8000
      0x81, 0x81,               // 0012 CMPA #$81
      0x26, 0xF9,               // 0014 BNE poll
      0x97, 0x41,               // 0016 STAA $41
      STORE(0x81, 0x80, 0x01),  // 0018 the next write, after the cycle
      HALT});
  testing::RunUntilHalt(*chip);
  EXPECT_EQ(chip->faults.total, 0u);
  EXPECT_EQ(chip->ram[0x40], 0x01);
  EXPECT_EQ(chip->ram[0x41], 0x81);
  EXPECT_EQ(chip->external.bytes[0], 0x81);
  EXPECT_EQ(chip->external.bytes[1], 0x81);
  EXPECT_EQ(chip->external.counts.programmed, 2u);
  // The poll cannot finish before the write cycle does, so the run takes at least that long.
  EXPECT_GE(chip->cycles, kExternalWriteCycles);
}

// The second store follows right after the first, well inside its write cycle. It is dropped, not
// delayed, so $8001 keeps its 0xFF.
TEST(ExternalEeprom, WriteDuringTheWriteCycleIsAFault) {
  auto chip = testing::ChipWith({EXPANDED, STORE(0x11, 0x80, 0x00), STORE(0x22, 0x80, 0x01), HALT});
  testing::RunUntilHalt(*chip);
  ASSERT_EQ(chip->faults.size, 1u);
  EXPECT_EQ(chip->faults.entries[0].text, "write to external EEPROM $8001 during its write cycle: ignored");
  EXPECT_EQ(chip->external.bytes[1], 0xFF);
}

}  // namespace
}  // namespace zqsim

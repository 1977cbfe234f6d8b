// Every instruction form of the data sheet file: its length, and the cycles
// the CPU charges for it, read from the file itself.
#include "chip/opcodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chip/cpu.h"
#include "chip/test_support.h"
#include "tests/support/data_sheet.h"

namespace zqsim {
namespace {

using zq::testing::SheetRow;

// Holds the decoder's table and the CPU's cycle counts against the data sheet file, in both
// directions. Each listed form is disassembled for its length and executed once for its cycles,
// and then each page and opcode is checked to be defined exactly when the file lists it. A last
// test compares the text of the operand forms. Programs are placed at $0010 in RAM of a fresh
// chip, so no case inherits state from another.
std::vector<SheetRow> ReadDataSheet() { return zq::testing::ReadDataSheet(ZQSIM_TEST_DATA "/zq4729-instructions.tsv"); }

// Names the instructions after which the PC or halt state is not checked. Plain branches are
// absent because a displacement of zero lands on the next instruction anyway.
bool ChangesFlow(const std::string& m) {
  for (const char* name : {"JMP", "JSR", "BSR", "RTS", "RTI", "SWI", "WAI", "TEST"})
    if (m == name) return true;
  return false;
}

TEST(Opcodes, EveryFormOfTheDataSheetTakesItsCyclesAndLength) {
  const std::vector<SheetRow> rows = ReadDataSheet();
  // Without a minimum, an empty list would pass the loop with nothing checked.
  ASSERT_GT(rows.size(), 300u);
  for (const SheetRow& row : rows) {
    SCOPED_TRACE(row.mnemonic + " " + row.mode);
    auto chip = testing::ChipWith({});
    std::copy(row.opcode.begin(), row.opcode.end(), chip->ram.begin() + 0x10);
    // Operand bytes of zero: addresses in RAM, displacements to the next instruction.
    chip->cpu.pc = 0x10;
    // Indexed operands and the stack stay in RAM, clear of the code at $0010.
    chip->cpu.x = chip->cpu.y = 0x0080;
    chip->cpu.sp = 0x0080;
    EXPECT_EQ(Disassemble(*chip, 0x10).length, row.length);
    Step(*chip);
    // A negative cycle count marks a form that never finishes: it must halt as the TEST opcode,
    // and there are no cycles to compare.
    if (row.cycles < 0) {
      EXPECT_EQ(chip->halt, Halt::TestOpcode);
      continue;
    }
    EXPECT_EQ(chip->cycles, static_cast<uint64_t>(row.cycles));
    if (!ChangesFlow(row.mnemonic)) {
      EXPECT_EQ(chip->halt, Halt::None);
      EXPECT_EQ(chip->cpu.pc, 0x10 + row.length);
    }
  }
}

TEST(Opcodes, OpcodesOutsideTheDataSheetAreIllegal) {
  const std::vector<SheetRow> rows = ReadDataSheet();
  bool listed[4][256] = {};
  for (const SheetRow& row : rows) {
    // Two opcode bytes mean a prefix and the opcode on its page; a single byte belongs to the
    // unprefixed page.
    const Page page = row.opcode.size() == 2 ? PrefixPage(row.opcode[0]) : kPageNone;
    listed[page][row.opcode.back()] = true;
  }
  for (int page = 0; page < 4; ++page) {
    for (int op = 0; op < 256; ++op) {
      // A prefix byte on the unprefixed page only selects another page and is no instruction
      // itself, so the file need not list it.
      const bool prefix = page == kPageNone && PrefixPage(static_cast<uint8_t>(op)) != kPageNone;
      if (prefix) continue;
      EXPECT_EQ(InfoFor(static_cast<Page>(page), static_cast<uint8_t>(op)).mnemonic != nullptr, listed[page][op])
          << "page " << page << " opcode " << op;
    }
  }
}

TEST(Opcodes, DisassemblyOfEachOperandForm) {
  struct Case { std::vector<uint8_t> bytes; const char* text; };
  // Branch targets count from the end of the instruction at $0010: BRSET is four bytes, so $0014 -
  // 4 gives $0010, while the prefixed BRCLR is five bytes and a displacement of zero gives $0015.
  const Case cases[] = {
      {{0x01}, "NOP"},
      {{0x86, 0x30}, "LDAA #$30"},
      {{0xCE, 0x12, 0x34}, "LDX #$1234"},
      {{0x96, 0x2E}, "LDAA $2E"},
      {{0xB7, 0x10, 0x2F}, "STAA $102F"},
      {{0xA6, 0x05}, "LDAA $05,X"},
      {{0x18, 0xA6, 0x05}, "LDAA $05,Y"},
      {{0x20, 0xFE}, "BRA $0010"},
      {{0x14, 0x2E, 0x80}, "BSET $2E,#$80"},
      {{0x1C, 0x01, 0x02}, "BSET $01,X,#$02"},
      {{0x12, 0x2E, 0x20, 0xFC}, "BRSET $2E,#$20,$0010"},
      {{0x18, 0x1F, 0x00, 0x01, 0x00}, "BRCLR $00,Y,#$01,$0015"},
      {{0xCD, 0xEE, 0x00}, "LDX $00,Y"},
      {{0x41}, "???"},
  };
  for (const Case& c : cases) {
    auto chip = testing::ChipWith({});
    std::copy(c.bytes.begin(), c.bytes.end(), chip->ram.begin() + 0x10);
    EXPECT_EQ(Disassemble(*chip, 0x10).text, c.text);
  }
}

}  // namespace
}  // namespace zqsim

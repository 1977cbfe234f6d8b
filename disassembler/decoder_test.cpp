// The decoder: each instruction form's text as the trace shows it and as a
// source must say it, the ways code goes on, and names in operands.
#include "disassembler/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqdis {
namespace {

// Pads the bytes with zeros to the length Decode may read, so a case lists just the bytes of its
// instruction. The vector is taken by value because it is resized here.
Instruction At(uint16_t address, std::vector<uint8_t> bytes) {
  bytes.resize(kLongestInstruction, 0);
  return Decode(address, bytes.data());
}

class FixedNames : public Names {
 public:
  // $1000 has a name only when it is used as data, while the other two are named for any use.
  // DefinedLater is not overridden and stays false, so no '<' is expected in the texts below.
  std::string Text(uint16_t address, Use use, uint16_t) const override {
    if (address == 0x1000 && use != Use::Target) return "PORTA";
    if (address == 0x0040) return "COUNT";
    if (address == 0x8000) return "START";
    return "";
  }
};

// Each case is decoded once at $0100 and written in both styles, which differ only for extended
// addresses below $0100. The branch cases depend on that address: the five-byte BRSET counts from
// $0105, and $FB is -5, which gives $0100.
TEST(Decoder, TextsOfTheForms) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* trace;
    const char* source;
    uint8_t length;
  };
  const Case cases[] = {
      {{0x01}, "NOP", "NOP", 1},
      {{0x9D, 0x40}, "JSR $40", "JSR $40", 2},
      {{0xBD, 0x00, 0x40}, "JSR $0040", "JSR >$0040", 3},
      {{0x86, 0x12}, "LDAA #$12", "LDAA #$12", 2},
      {{0xCC, 0x12, 0x34}, "LDD #$1234", "LDD #$1234", 3},
      {{0x96, 0x10}, "LDAA $10", "LDAA $10", 2},
      {{0xB6, 0x00, 0x10}, "LDAA $0010", "LDAA >$0010", 3},
      {{0xB6, 0x10, 0x00}, "LDAA $1000", "LDAA $1000", 3},
      {{0x18, 0xA6, 0x05}, "LDAA $05,Y", "LDAA $05,Y", 3},
      {{0xCD, 0xEE, 0x00}, "LDX $00,Y", "LDX $00,Y", 3},
      {{0x1A, 0xEE, 0x07}, "LDY $07,X", "LDY $07,X", 3},
      {{0x20, 0xFE}, "BRA $0100", "BRA $0100", 2},
      {{0x20, 0x7F}, "BRA $0181", "BRA $0181", 2},
      {{0x14, 0x20, 0x80}, "BSET $20,#$80", "BSET $20,#$80", 3},
      {{0x18, 0x1E, 0x2E, 0x20, 0xFB}, "BRSET $2E,Y,#$20,$0100", "BRSET $2E,Y,#$20,$0100", 5},
      {{0x1F, 0x2E, 0x80, 0x00}, "BRCLR $2E,X,#$80,$0104", "BRCLR $2E,X,#$80,$0104", 4},
      {{0x41}, "???", "???", 1},
      {{0x18, 0x01}, "???", "???", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const Instruction i = At(0x0100, c.bytes);
    EXPECT_EQ(InstructionText(i), c.trace);
    EXPECT_EQ(InstructionText(i, {nullptr, true}), c.source);
    EXPECT_EQ(i.length, c.length);
  }
}

// Source style with names: INC keeps its '>' in front of a name, since COUNT is $0040 and the form
// is extended.
TEST(Decoder, NamesInOperands) {
  const FixedNames names;
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0xB7, 0x10, 0x00}, "STAA PORTA"},
      {{0x7C, 0x00, 0x40}, "INC >COUNT"},
      {{0x96, 0x40}, "LDAA COUNT"},
      {{0x7E, 0x80, 0x00}, "JMP START"},
      {{0x7E, 0x10, 0x00}, "JMP $1000"},  // a register's name is for data only
      {{0x13, 0x40, 0x01, 0x00}, "BRCLR COUNT,#$01,$0104"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstructionText(At(0x0100, c.bytes), {&names, true}), c.text);
}

// BRA, BRN and BSR share the relative form with BNE but must each give a different flow.
TEST(Decoder, HowCodeGoesOn) {
  struct Case {
    std::vector<uint8_t> bytes;
    Flow flow;
  };
  const Case cases[] = {
      {{0x01}, Flow::Next},          {{0x26, 0x00}, Flow::Branch},       {{0x20, 0x00}, Flow::Jump},
      {{0x21, 0x00}, Flow::Next},    {{0x8D, 0x00}, Flow::Call},         {{0xBD, 0x80, 0x00}, Flow::Call},
      {{0x9D, 0x40}, Flow::Call},    {{0xAD, 0x00}, Flow::IndirectCall}, {{0x7E, 0x80, 0x00}, Flow::Jump},
      {{0x6E, 0x00}, Flow::IndirectJump}, {{0x18, 0x6E, 0x00}, Flow::IndirectJump},
      {{0x39}, Flow::Return},        {{0x3B}, Flow::Return},             {{0x00}, Flow::Stop},
      {{0x41}, Flow::Stop},          {{0x12, 0x00, 0x01, 0x00}, Flow::Branch},
  };
  // The cast prints the first byte as a decimal number on failure; a uint8_t would be streamed as
  // a character. Prefixed cases show their prefix, 24 for $18.
  for (const Case& c : cases) EXPECT_EQ(FlowOf(At(0x8000, c.bytes)), c.flow) << int(c.bytes[0]);
}

}  // namespace
}  // namespace zqdis

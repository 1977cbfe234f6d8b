// The register view: names, addresses, values, the set bits by name and
// what the fields mean, read without side effects.
#include "chip/io_view.h"

#include <gtest/gtest.h>

#include <sstream>

#include "chip/memory_map.h"
#include "chip/test_support.h"

namespace zqsim {
namespace {

// Sets registers straight in the chip record, renders them once with IoView and compares single
// lines with the expected text. LineOf picks a line by its name at the very start followed by a
// space, so a longer name that begins alike cannot match, and it gives an empty string when there
// is none. The expectations thus depend on the exact column padding.
std::string LineOf(const std::string& view, const std::string& name) {
  std::istringstream lines(view);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
  return "";
}

TEST(IoView, EachRegisterWithItsSetBitsAndFields) {
  auto chip = testing::ExpandedApplication({0x20, 0xFE});
  chip->registers[kTflg2] = kTof | kPaif;
  chip->registers[kTmsk2] = 0x42;
  chip->registers[kSpcr] = kSpe | kMstr | kCpha | 1;
  chip->registers[kSpsr] = kSpif | kModf;
  chip->registers[kBaud] = 0x30;
  chip->registers[kAdctl] = kMult | 0x04;
  chip->registers[kHprio] = 0x27;
  chip->registers[kPactl] = 0x01;
  // TOC2 is the second register pair from TOC1: offset $16 + 2 gives $1018, and both bytes appear
  // as one value, $1234.
  chip->registers[kToc1 + 2] = 0x12;
  chip->registers[kToc1 + 3] = 0x34;
  struct Case {
    const char* name;
    const char* line;
  };
  // PACNT and OPTION are not set above, so their rows show what the chip's setup leaves. The rates
  // imply an E clock of 2 MHz: 9615 baud is 2 MHz / 13 / 16, and 8.192 ms is 16384 cycles.
  const Case cases[] = {
      {"TFLG2", "TFLG2   $1025  $90  TOF PAIF"},
      {"TMSK2", "TMSK2   $1024  $42  RTII PR1  (prescale 8)"},
      {"PACTL", "PACTL   $1026  $01  RTR0  (RTI every 8.192 ms)"},
      {"SPCR", "SPCR    $1028  $55  SPE MSTR CPHA SPR0  (E/4, mode 1)"},
      {"SPSR", "SPSR    $1029  $90  SPIF MODF"},
      {"BAUD", "BAUD    $102B  $30  SCP1 SCP0  (9615 baud)"},
      {"ADCTL", "ADCTL   $1030  $14  MULT CC  (channels PE4-PE7)"},
      {"HPRIO", "HPRIO   $103C  $27  MDA PSEL2 PSEL1 PSEL0  (promoted: RTI)"},
      {"TOC2", "TOC2    $1018  $1234"},
      {"PACNT", "PACNT   $1027  $00"},
      {"OPTION", "OPTION  $1039  $10  DLY  (COP period 16.384 ms)"},
  };
  const std::string view = IoView(*chip);
  for (const Case& c : cases) EXPECT_EQ(LineOf(view, c.name), c.line);
  EXPECT_EQ(chip->registers[kSpsr], kSpif | kModf);  // no clearing sequence started
  // A program's read of SPSR would record the flags it saw here.
  EXPECT_EQ(chip->spi.seen, 0);
}

}  // namespace
}  // namespace zqsim

/*
 * Translates between register addresses and names in both directions by searching one table from
 * the start. Offsets in no row, such as $01, have no name.
 */
#include "disassembler/registers.h"

#include <iterator>

namespace zqdis {
namespace {

constexpr uint16_t kRegisterBase = 0x1000;

// Rows stay in ascending offset order, which is also the order in which the source writer puts out
// its EQU lines.
constexpr RegisterName kRegisters[] = {
    {0x00, "PORTA", 1}, {0x03, "PORTC", 1}, {0x04, "PORTB", 1},  {0x07, "DDRC", 1},   {0x08, "PORTD", 1},
    {0x09, "DDRD", 1},  {0x0A, "PORTE", 1}, {0x0B, "CFORC", 1},  {0x0C, "OC1M", 1},   {0x0D, "OC1D", 1},
    {0x0E, "TCNT", 2},  {0x10, "TIC1", 2},  {0x12, "TIC2", 2},   {0x14, "TIC3", 2},   {0x16, "TOC1", 2},
    {0x18, "TOC2", 2},  {0x1A, "TOC3", 2},  {0x1C, "TOC4", 2},   {0x1E, "TOC5", 2},   {0x20, "TCTL1", 1},
    {0x21, "TCTL2", 1}, {0x22, "TMSK1", 1}, {0x23, "TFLG1", 1},  {0x24, "TMSK2", 1},  {0x25, "TFLG2", 1},
    {0x26, "PACTL", 1}, {0x27, "PACNT", 1}, {0x28, "SPCR", 1},   {0x29, "SPSR", 1},   {0x2A, "SPDR", 1},
    {0x2B, "BAUD", 1},  {0x2C, "SCCR1", 1}, {0x2D, "SCCR2", 1},  {0x2E, "SCSR", 1},   {0x2F, "SCDR", 1},
    {0x30, "ADCTL", 1}, {0x31, "ADR1", 1},  {0x32, "ADR2", 1},   {0x33, "ADR3", 1},   {0x34, "ADR4", 1},
    {0x35, "BPROT", 1}, {0x39, "OPTION", 1}, {0x3A, "COPRST", 1}, {0x3B, "PPROG", 1}, {0x3C, "HPRIO", 1},
    {0x3F, "CONFIG", 1},
};

}  // namespace

const RegisterName* RegisterNames(int& count) {
  count = static_cast<int>(std::size(kRegisters));
  return kRegisters;
}

std::string RegisterText(uint16_t address) {
  // Checked first, so that the subtraction below cannot go negative.
  if (address < kRegisterBase || address >= kRegisterBase + 0x40) return "";
  const unsigned offset = address - kRegisterBase;
  for (const RegisterName& r : kRegisters) {
    if (offset == r.offset) return r.name;
    // The second byte of a 16-bit register: $100F has offset $0F, one past TCNT's $0E, and gives
    // "TCNT+1".
    if (r.width == 2 && offset == r.offset + 1u) return std::string(r.name) + "+1";
  }
  return "";
}

int RegisterAddress(const std::string& name) {
  // Compares whole names, so "TCNT" gives $100E but "TCNT+1" gives -1.
  for (const RegisterName& r : kRegisters)
    if (name == r.name) return kRegisterBase + r.offset;
  return -1;
}

}  // namespace zqdis

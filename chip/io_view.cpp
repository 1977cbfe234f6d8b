/*
 * Renders the register block as text, one line for each row of a table: name, address, value, the
 * names of the set bits and, for some registers, a computed meaning in parentheses. IoView walks
 * the table in order and reads the bytes through PeekByte on a const Chip. It hands each value to
 * SetBits with the row's bit names and to Meaning with the row's offset, then joins the pieces. A
 * register without a row is not printed, and a new meaning needs both a row here and a case in
 * Meaning.
 */
#include "chip/io_view.h"

#include <cstdio>

#include "chip/memory_map.h"
#include "chip/sci.h"
#include "chip/spi.h"

namespace zqsim {
namespace {

struct RegisterRow {
  uint8_t offset;
  const char* name;
  // SetBits matches names to bits by position alone, so leaving out a "-" would shift every name
  // after it.
  const char* bits;  // eight names from bit 7 to bit 0, "-" for none; nullptr: a value only
  bool wide;         // a 16-bit register
};

// The order here is the order of the printed lines.
constexpr RegisterRow kRows[] = {
    {0x00, "PORTA", "PA7 PA6 PA5 PA4 PA3 PA2 PA1 PA0", false},
    {0x03, "PORTC", "PC7 PC6 PC5 PC4 PC3 PC2 PC1 PC0", false},
    {0x04, "PORTB", "PB7 PB6 PB5 PB4 PB3 PB2 PB1 PB0", false},
    {0x07, "DDRC", nullptr, false},
    {0x08, "PORTD", "- - PD5/SS PD4/SCK PD3/MOSI PD2/MISO PD1/TxD PD0/RxD", false},
    {0x09, "DDRD", "- - DDD5 DDD4 DDD3 DDD2 DDD1 DDD0", false},
    {0x0A, "PORTE", "PE7 PE6 PE5 PE4 PE3 PE2 PE1 PE0", false},
    {0x0B, "CFORC", "FOC1 FOC2 FOC3 FOC4 FOC5 - - -", false},
    {0x0C, "OC1M", "OC1M7 OC1M6 OC1M5 OC1M4 OC1M3 - - -", false},
    {0x0D, "OC1D", "OC1D7 OC1D6 OC1D5 OC1D4 OC1D3 - - -", false},
    {0x0E, "TCNT", nullptr, true},
    {0x10, "TIC1", nullptr, true},
    {0x12, "TIC2", nullptr, true},
    {0x14, "TIC3", nullptr, true},
    {0x16, "TOC1", nullptr, true},
    {0x18, "TOC2", nullptr, true},
    {0x1A, "TOC3", nullptr, true},
    {0x1C, "TOC4", nullptr, true},
    {0x1E, "TOC5", nullptr, true},
    {0x20, "TCTL1", "OM2 OL2 OM3 OL3 OM4 OL4 OM5 OL5", false},
    {0x21, "TCTL2", "- - EDG1B EDG1A EDG2B EDG2A EDG3B EDG3A", false},
    {0x22, "TMSK1", "OC1I OC2I OC3I OC4I OC5I IC1I IC2I IC3I", false},
    {0x23, "TFLG1", "OC1F OC2F OC3F OC4F OC5F IC1F IC2F IC3F", false},
    {0x24, "TMSK2", "TOI RTII PAOVI PAII - - PR1 PR0", false},
    {0x25, "TFLG2", "TOF RTIF PAOVF PAIF - - - -", false},
    {0x26, "PACTL", "DDRA7 PAEN PAMOD PEDGE - - RTR1 RTR0", false},
    {0x27, "PACNT", nullptr, false},
    {0x28, "SPCR", "SPIE SPE DWOM MSTR CPOL CPHA SPR1 SPR0", false},
    {0x29, "SPSR", "SPIF WCOL - MODF - - - -", false},
    {0x2A, "SPDR", nullptr, false},
    {0x2B, "BAUD", "TCLR - SCP1 SCP0 RCKB SCR2 SCR1 SCR0", false},
    {0x2C, "SCCR1", "R8 T8 - M WAKE - - -", false},
    {0x2D, "SCCR2", "TIE TCIE RIE ILIE TE RE RWU SBK", false},
    {0x2E, "SCSR", "TDRE TC RDRF IDLE OR NF FE -", false},
    {0x2F, "SCDR", nullptr, false},
    {0x30, "ADCTL", "CCF - SCAN MULT CD CC CB CA", false},
    {0x31, "ADR1", nullptr, false},
    {0x32, "ADR2", nullptr, false},
    {0x33, "ADR3", nullptr, false},
    {0x34, "ADR4", nullptr, false},
    {0x35, "BPROT", "- - - PTCON BPRT3 BPRT2 BPRT1 BPRT0", false},
    {0x39, "OPTION", "ADPU CSEL IRQE DLY CME - CR1 CR0", false},
    {0x3B, "PPROG", "ODD EVEN - BYTE ROW ERASE EELAT EEPGM", false},
    {0x3C, "HPRIO", "RBOOT SMOD MDA IRV PSEL3 PSEL2 PSEL1 PSEL0", false},
    {0x3F, "CONFIG", "- - - - NOSEC NOCOP ROMON EEON", false},
};

// Indexed by HPRIO's PSEL bits; must keep the same order as the promotion table in
// chip/interrupts.cpp.
constexpr const char* kPromoted[16] = {
    "TOF", "PAOV", "PAI", "SPI", "SCI", "none", "IRQ", "RTI", "IC1", "IC2", "IC3", "OC1", "OC2", "OC3", "OC4", "OC5",
};

// The names of the set bits, from bit 7 down.
std::string SetBits(const char* bits, uint8_t value) {
  std::string names;
  const char* at = bits;
  for (int bit = 7; bit >= 0; --bit) {
    const char* end = at;
    while (*end != ' ' && *end != '\0') ++end;
    // A set bit named "-" is dropped: 0xC1 in TFLG2 gives "TOF RTIF".
    if ((value & (1u << bit)) && !(end - at == 1 && *at == '-')) {
      if (!names.empty()) names += ' ';
      names.append(at, end);
    }
    // Steps over the separating space but stays on the terminator after the last name, so the scan
    // cannot leave the string.
    at = *end == ' ' ? end + 1 : end;
  }
  return names;
}

// A format may use only one of the two values, since printf ignores surplus arguments; both are
// doubles, so integer conversions must not be used.
std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// What the fields of a register mean, where a name alone does not say it.
std::string Meaning(const Chip& chip, uint8_t offset, uint8_t value) {
  constexpr int kPrescale[4] = {1, 4, 8, 16};
  switch (offset) {
    case 0x24: return "prescale " + std::to_string(kPrescale[value & 3]);
    // 8192 E cycles at 2000 per millisecond, doubled by each step of RTR: 4.096 ms for 0, 32.768
    // ms for 3.
    case 0x26: return Format("RTI every %.3f ms", 8192.0 * (1 << (value & 3)) / 2000.0);
    case 0x28:
      // The mode is CPOL and CPHA read as a two-bit number, so 0x0C is mode 3.
      return "E/" + std::to_string(SckPeriod(value)) + ", mode " + std::to_string((value >> 2) & 3) +
             (chip.spi.transferring ? ", transfer running" : "");
    case 0x2B: return Format("%.0f baud", BaudRate(value));
    case 0x30: {
      constexpr const char* kGroups[4] = {"PE0-PE3", "PE4-PE7", "$8-$B", "$C-$F"};
      // With MULT set only CD and CC count, as they pick a group of four; the low two bits are
      // ignored.
      if (value & kMult) return std::string("channels ") + kGroups[(value >> 2) & 3];
      const int channel = value & 0x0F;
      return channel < 8 ? "channel PE" + std::to_string(channel) : "channel $" + HexByteText(channel, 1).substr(1);
    }
    // Each step of CR multiplies the period by four: 16.384, 65.536, 262.144 and 1048.576 ms.
    case 0x39: return Format("COP period %.3f ms", 16.384 * (1 << (2 * (value & 3))));
    case 0x3C: return std::string("promoted: ") + kPromoted[value & kPsel];
    default: return "";
  }
}

}  // namespace

std::string IoView(const Chip& chip) {
  std::string text;
  for (const RegisterRow& row : kRows) {
    const uint16_t address = static_cast<uint16_t>(kRegisterBase + row.offset);
    const uint8_t value = PeekByte(chip, address);
    char line[48];
    if (row.wide) {
      // The high byte lies at the lower address: $12 followed by $34 shows as $1234.
      const uint16_t wide = static_cast<uint16_t>(value << 8 | PeekByte(chip, static_cast<uint16_t>(address + 1)));
      std::snprintf(line, sizeof line, "%-7s $%04X  $%04X", row.name, address, wide);
    } else {
      std::snprintf(line, sizeof line, "%-7s $%04X  $%02X  ", row.name, address, value);
    }
    std::string entry = line;
    if (row.bits != nullptr) entry += SetBits(row.bits, value);
    const std::string meaning = Meaning(chip, row.offset, value);
    // An entry that still ends in the padding after the value needs no further gap; one that ends
    // in a bit name or a wide value gets two spaces.
    if (!meaning.empty()) entry += (entry.back() == ' ' ? "" : "  ") + std::string("(") + meaning + ")";
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    text += entry + '\n';
  }
  return text;
}

}  // namespace zqsim

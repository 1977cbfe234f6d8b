/*
 * Models two EEPROMs against the chip's cycle counter. An internal write only fills a one-byte
 * latch; the array changes later, when a PPROG write clears EEPGM and enough cycles have passed
 * since it was set. The working order is therefore EELAT, a byte write, EEPGM, a wait, EEPGM off,
 * and breaking it reports a fault. An external write stores its byte at once and opens a busy
 * period, in which reads return polling data and further writes are refused.
 */
#include "chip/eeprom.h"

#include <string>

namespace zqsim {
namespace {

constexpr uint16_t kRowSize = 16;

void CountWrite(WriteCounts& counts, uint16_t address, bool erase) {
  (erase ? counts.erased : counts.programmed) += 1;
  if (address < counts.lowest) counts.lowest = address;
  if (address > counts.highest) counts.highest = address;
}

// Protection is tested byte by byte, so a bulk erase passes over guarded blocks and still erases
// the others. A skipped byte is not counted.
void EraseByte(Chip& chip, uint16_t address) {
  if (IsProtected(chip, address)) return;
  chip.eeprom.bytes[address - kInternalEepromBase] = 0xFF;
  CountWrite(chip.eeprom.counts, address, true);
}

// The step that EEPGM held long enough carries out: an erase (byte, row or
// bulk, as PPROG selects) or the programming of the latched byte.
void CompleteStep(Chip& chip) {
  InternalEeprom& e = chip.eeprom;
  const uint8_t pprog = chip.registers[kPprog];
  if (pprog & kErase) {
    if (pprog & kByte) {
      EraseByte(chip, e.latchAddress);
    } else {
      const bool row = pprog & kRow;
      // The mask drops the low four bits, so a latched $B625 erases the row $B620 to $B62F. BYTE
      // wins over ROW if both are set, as it is tested first.
      const uint16_t first = row ? (e.latchAddress & ~(kRowSize - 1)) : kInternalEepromBase;
      const uint16_t size = row ? kRowSize : kInternalEepromSize;
      for (uint16_t i = 0; i < size; ++i) EraseByte(chip, first + i);
    }
    return;
  }
  // Programming only turns ones into zeros.
  e.bytes[e.latchAddress - kInternalEepromBase] &= e.latchData;
  CountWrite(e.counts, e.latchAddress, false);
}

// A hold of exactly kEepromProgramCycles is long enough. The latch is used up whether the step
// succeeds or not, so the next step needs a new byte write.
void EndStep(Chip& chip) {
  InternalEeprom& e = chip.eeprom;
  const uint64_t held = chip.cycles - e.programStart;
  if (!e.latched) return;
  if (held < kEepromProgramCycles) {
    ReportFault(chip, "EEPGM held for " + std::to_string(held) + " cycles, less than 10 ms (" +
                          std::to_string(kEepromProgramCycles) + " cycles): " + Address(e.latchAddress) +
                          " left unchanged");
  } else {
    CompleteStep(chip);
  }
  e.latched = false;
}

}  // namespace

bool IsProtected(const Chip& chip, uint16_t address) {
  const uint16_t offset = address - kInternalEepromBase;
  const int block = offset < 0x20 ? 0 : offset < 0x60 ? 1 : offset < 0xE0 ? 2 : 3;
  return chip.registers[kBprot] & (1 << block);
}

void WritePprog(Chip& chip, uint8_t value) {
  InternalEeprom& e = chip.eeprom;
  const uint8_t old = chip.registers[kPprog];
  if (!(old & kEepgm) && (value & kEepgm)) {
    // The programming voltage may only be switched on over a latch set before.
    if (!(old & kEelat)) {
      ReportFault(chip, "EEPGM set together with EELAT (EELAT must be set first): ignored");
      value &= ~kEepgm;
    } else if (!e.latched) {
      ReportFault(chip, "EEPGM set with no EEPROM byte written since EELAT");
    }
    e.programStart = chip.cycles;
  } else if ((old & kEepgm) && (value & kEepgm) && ((old ^ value) & ~kEepgm)) {
    ReportFault(chip, "PPROG changed while EEPGM set");
  }
  // Must come before the store below, because CompleteStep takes the mode from the old PPROG.
  // After CLR PPROG the ERASE bit would read zero, and an erase would turn into programming.
  if ((old & kEepgm) && !(value & kEepgm)) EndStep(chip);
  chip.registers[kPprog] = value;
  if (!(value & kEelat)) e.latched = false;
}

void WriteInternalEeprom(Chip& chip, uint16_t address, uint8_t value) {
  InternalEeprom& e = chip.eeprom;
  const uint8_t pprog = chip.registers[kPprog];
  if (!(pprog & kEelat)) {
    ReportFault(chip, "write to internal EEPROM " + Address(address) + " with EELAT clear: ignored");
    return;
  }
  if (pprog & kEepgm) {
    ReportFault(chip, "write to internal EEPROM " + Address(address) + " while EEPGM set: ignored");
    return;
  }
  // A bulk erase leaves the protected blocks alone and erases the rest.
  const bool bulk = (pprog & kErase) && !(pprog & (kByte | kRow));
  // A bulk erase is refused only with all four block bits set. With BPROT at 0x05 the write is
  // latched, and EraseByte later skips blocks 0 and 2.
  if (bulk ? (chip.registers[kBprot] & 0x0F) == 0x0F : IsProtected(chip, address)) {
    ReportFault(chip, "write to internal EEPROM " + Address(address) + " while BPROT protects it: ignored");
    return;
  }
  e.latched = true;
  e.latchAddress = address;
  e.latchData = value;
}

uint8_t ReadInternalEeprom(Chip& chip, uint16_t address) {
  if (chip.registers[kPprog] & kEelat) {
    ReportFault(chip, "read of internal EEPROM " + Address(address) + " while EELAT set");
    return 0xFF;
  }
  return chip.eeprom.bytes[address - kInternalEepromBase];
}

// During the write cycle the address plays no part: after a write of 0x81, a read anywhere in the
// device gives 0x01.
uint8_t ReadExternalEeprom(Chip& chip, uint16_t address) {
  // Data polling: until the write cycle ends, bit 7 reads inverted.
  if (ExternalBusy(chip)) return chip.external.lastWritten ^ 0x80;
  return chip.external.bytes[address - kExternalEepromBase];
}

void WriteExternalEeprom(Chip& chip, uint16_t address, uint8_t value) {
  ExternalEeprom& e = chip.external;
  if (ExternalBusy(chip)) {
    ReportFault(chip, "write to external EEPROM " + Address(address) + " during its write cycle: ignored");
    return;
  }
  e.bytes[address - kExternalEepromBase] = value;
  e.lastWritten = value;
  e.busyUntil = chip.cycles + kExternalWriteCycles;
  CountWrite(e.counts, address, false);
}

}  // namespace zqsim

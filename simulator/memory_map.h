#pragma once
// The memory map in single-chip and bootstrap modes: RAM, the control
// registers, the internal EEPROM, the bootstrap ROM and, in expanded mode, the
// board's external EEPROM. Every access the chip would not allow is a fault.
#include <cstdint>

#include "simulator/chip.h"

namespace zqsim {

uint8_t ReadOutsideRam(Chip& chip, uint16_t address);
void WriteOutsideRam(Chip& chip, uint16_t address, uint8_t value);

/// True where only the external EEPROM answers: $8000-$B5FF and $C000-$FFFF
/// (not the internal EEPROM, nor where the bootstrap ROM may be).
inline bool PlainExternal(uint16_t address) {
  return address >= 0xC000 || (address >= kExternalEepromBase && address < kInternalEepromBase);
}

/// The byte the CPU reads at `address`, with the side effects of the read.
inline uint8_t ReadByte(Chip& chip, uint16_t address) {
  if (address < chip.directRamEnd) return chip.ram[address];
  // An application's code in the external EEPROM, outside a write cycle and
  // with no watchpoint set: the common fetch, without the map's walk.
  if (PlainExternal(address) && chip.expanded && chip.cycles >= chip.external.busyUntil &&
      chip.directRamEnd == kRamSize)
    return chip.external.bytes[address - kExternalEepromBase];
  return ReadOutsideRam(chip, address);
}

/// Writes as the CPU does; an access the chip does not allow is reported.
inline void WriteByte(Chip& chip, uint16_t address, uint8_t value) {
  ++chip.stores;
  if (address < chip.directRamEnd) {
    chip.ram[address] = value;
    return;
  }
  WriteOutsideRam(chip, address, value);
}

/// The byte at `address` as the trace shows it: no side effects, no faults.
uint8_t PeekByte(const Chip& chip, uint16_t address);

/// True when an instruction can be fetched from `address` in the current mode.
bool IsMemory(const Chip& chip, uint16_t address);

/// The bootstrap ROM's byte at `address` (from kBootRomBase on).
uint8_t BootRomByte(uint16_t address);

}  // namespace zqsim

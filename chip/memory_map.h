#pragma once
// The memory map in single-chip and bootstrap modes: RAM, the control
// registers, the internal EEPROM, the bootstrap ROM and, in expanded mode, the
// board's external EEPROM. Every access the chip would not allow is a fault.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

uint8_t ReadOutsideRam(Chip& chip, uint16_t address);
void WriteOutsideRam(Chip& chip, uint16_t address, uint8_t value);

/// Sets chip.plainPages from the mode, PPROG, the external EEPROM's write
/// cycle and the watchpoints; to be called after each change of one. A page
/// left out only costs the walk through the map.
void MapPlainPages(Chip& chip);
/// Sets chip.fetchPages from plainPages and what the probe looks at.
void MapFetchPages(Chip& chip);

/// The byte of a plain page (chip.plainPages[address >> 8] is `base`).
inline uint8_t PlainByte(const Chip& chip, int32_t base, uint16_t address) {
  return reinterpret_cast<const uint8_t*>(&chip)[base + address];
}

/// The byte the CPU reads at `address`, with the side effects of the read.
inline uint8_t ReadByte(Chip& chip, uint16_t address) {
  if (address < chip.directRamEnd) return chip.ram[address];
  // Code and data in the EEPROMs: the common fetch, without the map's walk.
  const int32_t base = chip.plainPages[address >> 8];
  if (base != kNotPlain) [[likely]] return PlainByte(chip, base, address);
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

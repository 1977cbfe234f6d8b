#pragma once
// The chip's internal EEPROM (512 bytes at $B600, programmed through PPROG and
// guarded by BPROT) and the board's external 32 KiB EEPROM at $8000 with its
// write cycle and data polling.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// A write to PPROG: sets or ends a programming step and checks its rules.
void WritePprog(Chip& chip, uint8_t value);
/// A CPU write into $B600-$B7FF: latches the byte for the next step.
void WriteInternalEeprom(Chip& chip, uint16_t address, uint8_t value);
/// A CPU read of $B600-$B7FF; a fault while EELAT is set.
uint8_t ReadInternalEeprom(Chip& chip, uint16_t address);
/// True when BPROT protects the block that holds `address`.
bool IsProtected(const Chip& chip, uint16_t address);

/// A CPU read of the external EEPROM (data polling during a write cycle).
uint8_t ReadExternalEeprom(Chip& chip, uint16_t address);
/// A CPU write into the external EEPROM: starts its write cycle.
void WriteExternalEeprom(Chip& chip, uint16_t address, uint8_t value);
/// True while the external EEPROM is in a write cycle.
inline bool ExternalBusy(const Chip& chip) { return chip.cycles < chip.external.busyUntil; }

}  // namespace zqsim

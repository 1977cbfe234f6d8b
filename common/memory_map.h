#pragma once
// Where the ZQ4729's EEPROMs lie: the one place for the addresses that the
// loader's file check, the disassembler and the simulator all rely on.
#include <cstdint>

namespace zq {

constexpr uint16_t kInternalEepromBase = 0xB600;  // $B600-$B7FF, on the chip
constexpr uint16_t kInternalEepromSize = 0x200;
constexpr uint16_t kExternalEepromBase = 0x8000;  // $8000-$FFFF, on the board
constexpr uint32_t kExternalEepromSize = 0x8000;

}  // namespace zq

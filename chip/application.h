#pragma once
// Starting an application program as the board's mode pins choose: in
// bootstrap mode through a break ($00) to the internal EEPROM at $B600, in
// expanded mode through the reset vector in the external EEPROM; and the
// resets that follow (the COP's).
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

enum class StartMode : uint8_t { Internal, External };

/// Resets the chip in `mode` with chip.config as CONFIG and starts the program.
void StartApplication(Chip& chip, StartMode mode);

/// The timer, ports, interrupts and watchdog as after reset (RAM, EEPROM and
/// the levels the outside drives stay).
void ResetUnits(Chip& chip);

/// A reset while running: the registers as after reset in the current mode,
/// RAM kept, the CPU started at `source`'s vector with S, X and I set.
void ResetForVector(Chip& chip, Source source);

}  // namespace zqsim

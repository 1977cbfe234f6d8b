#pragma once
// The COP watchdog: on when CONFIG's NOCOP is clear, a period of E/2^15
// times 1, 4, 16 or 64 (OPTION's CR1:CR0), restarted by $55 then $AA written
// to COPRST; a period that ends without them resets the chip through $FFFA.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// The watchdog as after reset: CONFIG decides whether it runs.
void ResetWatchdog(Chip& chip);

/// E cycles of one COP period at OPTION's current rate.
uint64_t CopPeriod(const Chip& chip);

/// OPTION: CR1:CR0 and IRQE take a write only in the protected window.
void WriteOption(Chip& chip, uint8_t value);
/// COPRST: $55 then $AA restarts the period.
void WriteCoprst(Chip& chip, uint8_t value);

/// The period has run out: the chip resets and starts at the COP vector.
void CopFailure(Chip& chip);

}  // namespace zqsim

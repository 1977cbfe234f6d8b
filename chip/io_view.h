#pragma once
// The on-chip registers as a user reads them while a peripheral does not do
// what they expect: each register by name, its address and value, the names
// of the bits that are set and what the fields mean (rates, channels,
// modes). Read without side effects.
#include <string>

#include "chip/chip.h"

namespace zqsim {

/// One line per register, in the order of their addresses.
std::string IoView(const Chip& chip);

}  // namespace zqsim

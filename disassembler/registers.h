#pragma once
// The names of the chip's control registers ($1000-$103F), as the data sheet
// gives them, for operands that address a register.
#include <cstdint>
#include <string>

namespace zqdis {

struct RegisterName {
  uint8_t offset;    // from $1000
  const char* name;
  uint8_t width;     // bytes: 2 for the timer's 16-bit registers
};

/// Every named register, in address order.
const RegisterName* RegisterNames(int& count);

/// "PORTA" for $1000, "TCNT+1" for the low byte of TCNT; "" when `address`
/// is no named register.
std::string RegisterText(uint16_t address);

/// The address of the register named `name` (case counts), or -1.
int RegisterAddress(const std::string& name);

}  // namespace zqdis

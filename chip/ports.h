#pragma once
// The parallel ports A to E with their direction registers and the
// expanded-mode rules, the pins driven from outside (input pins, IRQ, XIRQ),
// and the log of pin changes for the waveform file.
#include <cstdint>

#include "chip/chip.h"

namespace zqsim {

/// Pins by number: port A bit 0 is 0, port E bit 7 is 39; then IRQ, XIRQ and RESET.
constexpr int kPinIrq = 40, kPinXirq = 41, kPinReset = 42, kPinCount = 43;

/// True for the offsets the ports answer at (data and direction registers).
bool IsPortRegister(uint8_t offset);
/// A read of a port: pin levels for inputs, the last value written for outputs.
uint8_t ReadPort(const Chip& chip, uint8_t offset);
/// A write of a port or direction register; port B and C in expanded mode are a fault.
void WritePort(Chip& chip, uint8_t offset, uint8_t value);

/// The level of port `port`'s (0 = A ... 4 = E) eight pins.
uint8_t PortLevels(const Chip& chip, int port);

/// The outside drives `pin` to `level` at `cycle` (not before the current
/// instruction's end): captures, IRQ edges and interrupts follow.
void DrivePin(Chip& chip, int pin, bool level, uint64_t cycle);

/// Logs every port whose pins changed since the last call, at `cycle`.
void RefreshPins(Chip& chip, uint64_t cycle);

/// Adds a change to the pin log when the log is on; asks the run loop to
/// empty it when it fills.
void LogChange(Chip& chip, Signal signal, uint8_t value, uint64_t cycle, uint32_t bitCycles = 0);
/// The same for a change with every field given.
void LogEntry(Chip& chip, const PinChange& change);

/// The pin's name ("PA0", "IRQ"), or nullptr past the last pin.
const char* PinName(int pin);
/// The pin called `name` (as PinName gives it, any case), or -1.
int PinByName(const char* name, size_t length);

}  // namespace zqsim

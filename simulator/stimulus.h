#pragma once
// What the outside world does to an application's chip: the pins file
// (lines "TIME PIN LEVEL", such as "2ms PA2 1" or "1500000cycles IRQ 0";
// on PE0-PE7 a level in volts, "2ms PE3 1.25V", or a ramp between two
// times, "10ms-20ms PE0 0V-5V"; "5ms SPI $A5" is a byte from an outside SPI
// master)
// and the input file, whose bytes reach the receiver one after the other at
// the rate BAUD sets, from the moment the receiver is first enabled.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chip/chip.h"

namespace zqsim {

struct PinEvent {
  uint64_t cycle = 0;
  int pin = 0;
  bool level = false;
  bool analog = false;  // a level in volts or a ramp on PE0-PE7
  AnalogInput input;    // its level over time
  int spiByte = -1;     // a byte an outside SPI master clocks into the chip as its slave
};

struct Stimulus {
  std::vector<PinEvent> pins;  // in the order of their cycles
  size_t nextPin = 0;
  std::vector<uint8_t> input;
  size_t nextInput = 0;
  bool inputStarted = false;
};

/// "500ms", "2s", "100us", "750ns" or "1000000cycles" in E cycles (rounded
/// down); false for anything else or a time beyond 2^63 cycles.
bool ParseDuration(std::string_view text, uint64_t& cycles);

/// Takes the next line of `text` into `line`, without its comment from "#"
/// on; false at the end.
bool NextCommentedLine(std::string_view& text, std::string_view& line);

/// "1.25V", "-0.5V", "250mV" in microvolts (at most 100 V either way).
bool ParseVolts(std::string_view text, int32_t& microvolts);
/// A byte written "$A5", "0xA5" or "165"; false for anything else or above 255.
bool ParseByte(std::string_view text, uint8_t& value);

/// The events of a pins file; false with "line N: what is wrong" in `error`.
bool ParsePins(std::string_view text, std::vector<PinEvent>& events, std::string& error);

/// The cycle of the next pin change to come, or UINT64_MAX.
uint64_t NextStimulusCycle(const Stimulus& stimulus);

/// Drives the pins whose time has come (each at its own cycle) and hands the
/// receiver the next input byte when it is free; keeps chip.stimulusLeft.
void ApplyStimulus(Chip& chip, Stimulus& stimulus);

}  // namespace zqsim

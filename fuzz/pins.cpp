// Arbitrary pins files: parsed, and when they parse, driven into an
// application that has every capture, IRQ and XIRQ enabled and serves them,
// with the A/D converter scanning PE4-PE7 and the pulse accumulator counting
// PA7's edges with both of its interrupts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/application_support.h"
#include "simulator/stimulus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zqsim::Stimulus stimulus;
  std::string error;
  if (!zqsim::ParsePins(text, stimulus.pins, error)) {
    // A refused file must say why.
    if (error.empty()) __builtin_trap();
    return 0;
  }
  auto sim = std::make_unique<zqsim::Simulation>();
  zqsim::ResetChip(sim->chip);
  // LDS #$00FF; TCTL2 := every edge; TMSK1 := the captures; OPTION := ADPU,
  // IRQE, DLY; ADCTL := SCAN, MULT, PE4-PE7; PACTL := PAEN, PEDGE; TMSK2 :=
  // PAOVI, PAII; CLRA; TAP; WAI; BRA back. Every handler: clear TFLG1 and
  // TFLG2, read ADR1, RTI.
  const uint8_t code[] = {0x8E, 0x00, 0xFF, 0x86, 0x3F, 0xB7, 0x10, 0x21, 0x86, 0x07, 0xB7, 0x10, 0x22,
                          0x86, 0xB0, 0xB7, 0x10, 0x39, 0x86, 0x34, 0xB7, 0x10, 0x30, 0x86, 0x50, 0xB7,
                          0x10, 0x26, 0x86, 0x30, 0xB7, 0x10, 0x24, 0x4F, 0x06, 0x3E, 0x20, 0xFD};
  const uint8_t handler[] = {0x86, 0xFF, 0xB7, 0x10, 0x23, 0xB7, 0x10, 0x25, 0xB6, 0x10, 0x31, 0x3B};
  auto& rom = sim->chip.external.bytes;
  std::copy(std::begin(code), std::end(code), rom.begin());
  std::copy(std::begin(handler), std::end(handler), rom.begin() + 0x100);
  for (size_t vector = 0x7FD6; vector < 0x7FFE; vector += 2) {
    rom[vector] = 0x81;
    rom[vector + 1] = 0x00;
  }
  rom[0x7FFE] = 0x80;
  rom[0x7FFF] = 0x00;
  zqsim::StartApplication(sim->chip, zqsim::StartMode::External);
  sim->stimulus = &stimulus;
  return zqfuzz::RunApplication(*sim, 200'000, 20'000'000, size > 0 && (data[0] & 1));
}
